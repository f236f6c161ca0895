// The capture pipeline inside one capture state: pages held by a slow or
// failing encoder, the in-flight and memory bounds, and what an abort or a
// silent daemon leaves behind (threads, files, messages).
#include <gtest/gtest.h>

#include "tests/support/Wait.h"
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "plugin/PageCapture.h"
#include "tests/plugin/TestPipeServer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/PageDevmode.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DEVMODEW PageOf(int16_t widthTenths, int16_t lengthTenths, int16_t dpi) {
  return PageDevmode(widthTenths, lengthTenths, dpi, dpi);
}

class CapturePipeline : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexa-pipeline-XXXXXX";
    m_folder = ::mkdtemp(pattern);
    ::setenv("TMPDIR", m_folder.c_str(), 1);
    ::setenv("VEXA_PIPE_NAME", m_server.Name().c_str(), 1);
    ::unsetenv("VEXA_PNG_SPEED");
    ASSERT_TRUE(m_server.IsListening());
    m_threadsBefore = Threads();
  }
  void TearDown() override {
    m_capture.Teardown();
    fs::remove_all(m_folder);
  }

  // One page with a gradient, so that encoding has work to do.
  static void Page(CPageCapture& capture, const DEVMODEW& dm, uint8_t seed) {
    capture.StartPage(&dm);
    const int32_t width = (dm.dmPrintQuality * dm.dmPaperWidth + 253) / 254;
    const int32_t height = (dm.dmYResolution * dm.dmPaperLength + 253) / 254;
    const int32_t stride = (24 * width + 31) / 32 * 4;
    std::vector<uint8_t> band(static_cast<size_t>(stride) * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < 3 * width; ++x) band[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(x + y + seed);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 24;
    IPPARAMS parameters{};
    capture.PutBand(band.data(), header, parameters);
  }

  size_t PageFilesLeft() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(m_folder))
      if (e.is_regular_file() || e.is_symlink()) ++n;
    return n;
  }

  // Waits (bounded) until the helper threads have ended. A thread of an
  // earlier test may still have been leaving when before was counted.
  static bool ThreadsEnded(size_t before) {
    return WaitUntil([&] { return Threads() <= before; });
  }

  std::string m_folder;
  CTestPipeServer m_server;
  CPageCapture m_capture;
  size_t m_threadsBefore = 0;
};

// One encoder per core the process may run on (as taskset or a cpuset
// narrows it), at most 8; the override still holds.
TEST(CaptureLimits, EncodersFollowTheCoresTheProcessMayUse) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
  for (const size_t allowed : {size_t{1}, size_t{3}, cpus.size()}) {
    if (allowed > cpus.size()) continue;
    SCOPED_TRACE(allowed);
    unsigned encoders = 0, overridden = 0;
    // Affinity is a thread's own: the test's other threads keep theirs.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
      if (::sched_setaffinity(0, sizeof(some), &some) != 0) return;
      encoders = CaptureLimits::ForMachine().encoders;
      ::setenv("VEXA_CAPTURE_ENCODERS", "5", 1);
      overridden = CaptureLimits::ForMachine().encoders;
      ::unsetenv("VEXA_CAPTURE_ENCODERS");
    }).join();
    EXPECT_EQ(encoders, std::min<unsigned>(static_cast<unsigned>(allowed), 8));
    EXPECT_EQ(overridden, 5u);
  }
}

// A page's memory file that cannot grow (the file size limit is how the
// system says so) leaves that page unwritten: it is never named to the
// daemon, the document fails with the reason, and nothing more is sent.
TEST_F(CapturePipeline, APageThatCannotBeWrittenFailsTheDocumentAndIsNeverNamed) {
  // One encoder, so that the second encode is the second page's.
  m_capture.SetLimits({1, uint64_t{1} << 30});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  std::atomic<int> encoded{0};
  m_capture.Pipeline().SetBeforeEncode([&](const std::string&) {
    rlimit limit = saved;
    limit.rlim_cur = encoded++ == 1 ? 64 : saved.rlim_cur;
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  const DEVMODEW dm = PageOf(254, 254, 60);
  ASSERT_TRUE(m_capture.StartDoc(&dm, u"Doc", 1));
  // Standard error into a pipe, not gtest's capture file: the file size
  // limit would cut a file short.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  platform::UniqueFd readEnd(ends[0]), writeEnd(ends[1]), savedStderr(dup(STDERR_FILENO));
  std::fflush(stderr);
  ASSERT_EQ(dup2(writeEnd.Get(), STDERR_FILENO), STDERR_FILENO);
  for (uint8_t i = 0; i < 3; ++i) {
    Page(m_capture, dm, i);
    m_capture.FinishPage();
  }
  const bool ended = m_capture.EndDoc(&dm, false);
  std::fflush(stderr);
  dup2(savedStderr.Get(), STDERR_FILENO);
  writeEnd.Reset();
  std::string said;
  char chunk[4096];
  for (ssize_t n; (n = read(readEnd.Get(), chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
  EXPECT_FALSE(ended);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_NE(said.find("ERROR: PAGE0001.PNG of the document was not captured: its PNG could not be written: "
                      "File too large"),
            std::string::npos)
      << said;
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 1})) << "no EndPage for it, no EndDoc";
  EXPECT_TRUE(m_server.WaitForEnded(1, 5s)) << "the connection is closed, so the daemon discards the job";
  EXPECT_EQ(PageFilesLeft(), 0u);
  EXPECT_TRUE(ThreadsEnded(m_threadsBefore)) << ThreadNames();
}

// A page the daemon refuses fails the document at once: no later page or
// EndDoc is sent and the reason is on standard error.
TEST_F(CapturePipeline, APageTheDaemonRefusesFailsTheDocument) {
  m_capture.SetLimits({2, uint64_t{1} << 30});
  m_server.SetReply(CTestPipeServer::Reply::kRefuseEndPage);
  const DEVMODEW dm = PageOf(254, 254, 60);
  ASSERT_TRUE(m_capture.StartDoc(&dm, u"Doc", 1));
  testing::internal::CaptureStderr();
  for (uint8_t i = 0; i < 3; ++i) {
    Page(m_capture, dm, i);
    m_capture.FinishPage();
  }
  EXPECT_FALSE(m_capture.EndDoc(&dm, false));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("ERROR: VexaPrintDaemon refused PAGE0000.PNG"), std::string::npos) << said;
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2}));
  const auto messages = m_server.Messages();
  EXPECT_EQ(messages[2].descriptors, 1u);
  EXPECT_TRUE(messages[2].sealed) << "the page is sealed before it is passed";
}

TEST_F(CapturePipeline, EndDocWaitsForASlowEncoder) {
  m_capture.SetLimits({4, uint64_t{1} << 30});
  std::atomic<bool> released{false};
  m_capture.Pipeline().SetBeforeEncode([&](const std::string&) {
    std::this_thread::sleep_for(300ms);
    released = true;
  });
  const DEVMODEW dm = PageOf(254, 254, 60);
  ASSERT_TRUE(m_capture.StartDoc(&dm, u"Doc", 1));
  Page(m_capture, dm, 1);
  EXPECT_TRUE(m_capture.FinishPage());
  EXPECT_FALSE(released) << "the page is encoded while the driver goes on";
  EXPECT_TRUE(m_capture.EndDoc(&dm, false));
  EXPECT_TRUE(released);
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 3}));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto page = m_server.Messages()[2].pageFile;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, page.data(), page.size())) << "a complete PNG";
  png_image_free(&image);
  EXPECT_TRUE(ThreadsEnded(m_threadsBefore)) << ThreadNames();
}

// The pages in flight never pass the encoder count, nor the images and the
// PNGs waiting to be sent the memory budget: at the bound the images reach
// it (as far as waiting PNGs leave room), one byte less holds one fewer.
TEST_F(CapturePipeline, PagesInFlightAndMemoryStayWithinTheirBounds) {
  const DEVMODEW dm = PageOf(254, 254, 100);  // 100 x 100 colour
  const uint64_t page = CPageImage::BytesFor(dm);
  struct Case {
    const char* what;
    CaptureLimits limits;
    unsigned inFlight;  // 0: within the encoder count only (memory holds it)
    unsigned images;
    uint64_t bytes;
  } cases[] = {
      {"two encoders", {2, 100 * page}, 2, 3, 3 * page},
      {"budget of three images", {6, 3 * page}, 0, 3, 3 * page},
      {"one byte less", {6, 3 * page - 1}, 0, 2, 2 * page},
      {"a page larger than the budget", {6, page / 2}, 0, 1, page},
      {"one page after another", {0, 100 * page}, 1, 1, page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPageCapture capture;
    capture.SetLimits(c.limits);
    capture.Pipeline().SetBeforeEncode([](const std::string&) { std::this_thread::sleep_for(30ms); });
    ASSERT_TRUE(capture.StartDoc(&dm, u"Doc", 1));
    for (uint8_t i = 0; i < 8; ++i) {
      Page(capture, dm, i);
      EXPECT_TRUE(capture.FinishPage());
    }
    EXPECT_TRUE(capture.EndDoc(&dm, false));
    const CaptureStats stats = capture.Pipeline().Stats();
    if (c.inFlight) EXPECT_EQ(stats.pagesInFlight, c.inFlight);
    else EXPECT_LE(stats.pagesInFlight, c.limits.encoders);
    // PNGs waiting for their EndPage share the budget, so an image may
    // have had to wait for one: at most the images, and never over it.
    EXPECT_LE(stats.imagesInUse, c.images);
    EXPECT_GE(stats.imagesInUse + 1, c.images);
    if (c.limits.memoryBudget >= page) EXPECT_LE(stats.bytesHeld, c.limits.memoryBudget);
    else EXPECT_EQ(stats.bytesHeld, page) << "a page alone may pass the budget, nothing beside it";
    EXPECT_GE(stats.bytesHeld, c.bytes - (c.images - stats.imagesInUse) * page);
    EXPECT_LE(stats.images, c.limits.encoders + 1);
    capture.Teardown();
  }
}

// Pages encoded behind a slow one wait for its EndPage without holding an
// encoder or an image, up to the unsent bound, which they reach; the
// messages still leave in the driver's order.
TEST_F(CapturePipeline, PagesBehindASlowOneWaitUpToTheUnsentBound) {
  const DEVMODEW dm = PageOf(254, 254, 100);
  CPageCapture capture;
  CaptureLimits limits{2, uint64_t{1} << 30};
  limits.unsent = 5;
  capture.SetLimits(limits);
  // The first page's encoder is held until five pages are unsent at once
  // (or a generous time has passed), from a thread of the test's own.
  std::atomic<int> encoded{0};
  std::atomic<bool> release{false};
  capture.Pipeline().SetBeforeEncode([&](const std::string&) {
    if (encoded++ == 0) WaitUntil([&] { return release.load(); });
  });
  std::thread watcher([&] {
    WaitUntil([&] { return capture.Pipeline().Stats().pagesUnsent >= 5; });
    release = true;
  });
  ASSERT_TRUE(capture.StartDoc(&dm, u"Doc", 1));
  for (uint8_t i = 0; i < 10; ++i) {
    Page(capture, dm, i);
    EXPECT_TRUE(capture.FinishPage());
  }
  EXPECT_TRUE(capture.EndDoc(&dm, false));
  watcher.join();
  const CaptureStats stats = capture.Pipeline().Stats();
  EXPECT_EQ(stats.pagesUnsent, 5u) << "four pages encoded while the first was still being encoded";
  EXPECT_LE(stats.pagesInFlight, 2u);
  EXPECT_LE(stats.imagesInUse, 3u);
  std::vector<uint32_t> expected{pipe_protocol::kStartDoc};
  for (int i = 0; i < 10; ++i) {
    expected.push_back(pipe_protocol::kStartPage);
    expected.push_back(pipe_protocol::kEndPage);
  }
  expected.push_back(pipe_protocol::kEndDoc);
  EXPECT_EQ(m_server.Codes(), expected);
  capture.Teardown();
}

// A cancel (the host aborts the document) and a daemon that stops
// answering both end the helper threads, send nothing more and leave no
// file.
TEST_F(CapturePipeline, AbortAndASilentDaemonEndTheThreadsAndLeaveNoPageFile) {
  struct Case {
    const char* what;
    bool silent;
  } cases[] = {{"aborted with pages in flight", false}, {"daemon stops answering", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestPipeServer server;
    ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
    const size_t threadsBefore = Threads();
    CPageCapture capture;
    capture.SetLimits({4, uint64_t{1} << 30});
    capture.Pipeline().SetBeforeEncode([](const std::string&) { std::this_thread::sleep_for(50ms); });
    const DEVMODEW dm = PageOf(254, 254, 60);
    ASSERT_TRUE(capture.StartDoc(&dm, u"Doc", 1));
    if (c.silent) server.SetReply(CTestPipeServer::Reply::kSilent);
    for (uint8_t i = 0; i < 6; ++i) {
      capture.StartPage(&dm);
      capture.FinishPage();
    }
    EXPECT_GT(Threads(), threadsBefore);
    testing::internal::CaptureStderr();
    const bool ended = capture.EndDoc(&dm, /*aborted=*/!c.silent);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, !c.silent);
    const auto codes = server.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), pipe_protocol::kEndDoc), 0);
    EXPECT_LE(std::count(codes.begin(), codes.end(), pipe_protocol::kEndPage), c.silent ? 0 : 6);
    EXPECT_TRUE(server.WaitForEnded(1, 10s)) << "the connection is closed";
    EXPECT_TRUE(ThreadsEnded(threadsBefore));
    EXPECT_EQ(PageFilesLeft(), 0u);
    capture.Teardown();
  }
}

TEST_F(CapturePipeline, FastPagesDecodeToTheSamePixelsAsStandardOnes) {
  m_capture.SetLimits({2, uint64_t{1} << 30});
  const DEVMODEW dm = PageOf(508, 254, 80);
  std::vector<std::vector<uint8_t>> files;
  for (const char* speed : {"Standard", "Fast"}) {
    ::setenv("VEXA_PNG_SPEED", speed, 1);
    ASSERT_TRUE(m_capture.StartDoc(&dm, u"Doc", 1));
    Page(m_capture, dm, 7);
    ASSERT_TRUE(m_capture.EndDoc(&dm, false));
    const auto messages = m_server.Messages();
    files.push_back(messages[messages.size() - 2].pageFile);
  }
  ::unsetenv("VEXA_PNG_SPEED");
  EXPECT_NE(files[0], files[1]) << "compressed differently";
  std::vector<std::vector<uint8_t>> pixels;
  for (const auto& file : files) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    pixels.emplace_back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.back().data(), 0, nullptr));
  }
  EXPECT_EQ(pixels[0], pixels[1]);
}

}  // namespace
