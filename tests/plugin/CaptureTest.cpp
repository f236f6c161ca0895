// Print jobs through the real libVexuUni.so, driven by the filter host as the
// driver drives it, against a pipe server on a real socket: the messages and
// their order, the page files, and a job without a daemon.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "tests/plugin/TestPipeServer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/PageDevmode.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

namespace fs = std::filesystem;

// 1 by 2 inches.
DEVMODEW SmallPage(int16_t dpi, bool colour) { return PageDevmode(254, 508, dpi, dpi, colour); }

class Capture : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexa-capture-XXXXXX";
    m_folder = ::mkdtemp(pattern);
    ::setenv("TMPDIR", m_folder.c_str(), 1);
    ::setenv("VEXA_PIPE_NAME", m_server.Name().c_str(), 1);
    ASSERT_TRUE(m_server.IsListening());
    ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
  }
  void TearDown() override {
    m_host.Unload();
    fs::remove_all(m_folder);
  }

  // One page of a solid colour, sent in bands.
  void Page(const DEVMODEW& dm, uint8_t grey, bool send) {
    m_host.Devmode() = dm;
    ASSERT_TRUE(m_host.StartPage());
    const int32_t width = (dm.dmPrintQuality * dm.dmPaperWidth + 253) / 254;
    const int32_t height = (dm.dmYResolution * dm.dmPaperLength + 253) / 254;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, grey);
    CRasterJob::SendBands(m_host, pixels.data(), width, height, static_cast<size_t>(width) * 3);
    if (send) {
      ASSERT_TRUE(m_host.SendPage());
    }
  }

  size_t PageFilesLeft() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(m_folder))
      if (e.is_regular_file()) ++n;
    return n;
  }

  std::string m_folder;
  CTestPipeServer m_server;
  CDriverHost m_host;
};

TEST_F(Capture, TwoPageJobSendsEveryMessageInOrderEvenWithoutTheLastSendPage) {
  const DEVMODEW first = SmallPage(100, true);
  const DEVMODEW second = SmallPage(50, false);
  m_host.Devmode() = first;
  ASSERT_TRUE(m_host.StartDoc(u"Quarterly report", 314));
  Page(first, 0x40, /*send=*/true);
  Page(second, 0x80, /*send=*/false);  // finished by EndDoc
  ASSERT_TRUE(m_host.EndDoc());

  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 1, 2, 3}));
  const auto messages = m_server.Messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].request.text, u"Quarterly report");
  EXPECT_EQ(messages[0].request.jobId, 314u);
  struct Expect {
    size_t message;
    const DEVMODEW* dm;
    uint32_t width, height, format;
    uint8_t value;
  } pages[] = {{2, &first, 100, 200, PNG_FORMAT_RGB, 0x40}, {4, &second, 50, 100, PNG_FORMAT_GRAY, 0x80}};
  for (const Expect& e : pages) {
    SCOPED_TRACE(e.message);
    const auto& m = messages[e.message];
    EXPECT_EQ(0, std::memcmp(m.request.devmode.data(), e.dm, sizeof(DEVMODEW))) << "the page's own DEVMODE";
    EXPECT_EQ(Utf16ToUtf8(m.request.text), e.message == 2 ? "PAGE0000.PNG" : "PAGE0001.PNG") << "the page's name";
    EXPECT_EQ(m.descriptors, 1u);
    EXPECT_TRUE(m.sealed) << "passed sealed";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, m.pageFile.data(), m.pageFile.size()));
    EXPECT_EQ(image.width, e.width);
    EXPECT_EQ(image.height, e.height);
    EXPECT_EQ(image.format, e.format);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels[pixels.size() / 2], e.value);
  }
  EXPECT_EQ(0, std::memcmp(messages[5].request.devmode.data(), &second, sizeof(DEVMODEW)));
}

TEST_F(Capture, LaterJobsUseTheSameConnectionUntilUnload) {
  for (int job = 1; job <= 2; ++job) {
    m_host.Devmode() = SmallPage(30, true);
    ASSERT_TRUE(m_host.StartDoc(u"Job", static_cast<DWORD>(job)));
    Page(SmallPage(30, true), 0, true);
    ASSERT_TRUE(m_host.EndDoc());
  }
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(m_server.Accepts(), 1);
  m_host.Unload();
  EXPECT_TRUE(m_server.WaitForEnded(1, std::chrono::seconds(10))) << "unloading disconnects";
}

TEST_F(Capture, StartDocSendsByNameAndJobId) {
  struct Case {
    const char16_t* name;
    DWORD jobId;
    std::vector<uint32_t> codes;
  } cases[] = {{nullptr, 0, {4}}, {u"Doc", 0, {}}, {nullptr, 7, {}}};
  size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE(m_host.StartDoc(c.name, c.jobId));
    auto codes = m_server.Codes();
    EXPECT_EQ(std::vector<uint32_t>(codes.begin() + static_cast<long>(seen), codes.end()), c.codes);
    seen = codes.size();
  }
}

// The host holds a job whose daemon did not answer and fails one it
// refused: the last error tells them apart.
TEST_F(Capture, AStartDocNotTakenSaysWhetherTheDaemonRefusedOrDidNotAnswer) {
  struct Case {
    const char* what;
    CTestPipeServer::Reply reply;
    DWORD error;
  } cases[] = {
      {"refused", CTestPipeServer::Reply::kRefuseStartDoc, ERROR_REQUEST_REFUSED},
      {"closed unanswered", CTestPipeServer::Reply::kNone, ERROR_NOT_READY},
      {"another request's id", CTestPipeServer::Reply::kWrongId, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_server.SetReply(c.reply);
    platform::SetLastError(0);
    EXPECT_FALSE(m_host.StartDoc(u"Doc", 5));
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
}

TEST_F(Capture, WithoutADaemonTheJobFailsAtItsStartAndNoPageIsWritten) {
  m_server.Stop();
  platform::SetLastError(0);
  m_host.Devmode() = SmallPage(30, true);
  EXPECT_FALSE(m_host.StartDoc(u"Doc", 5));
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(PageFilesLeft(), 0u);
}

// A document that lost its daemon on the way, or that its host aborted, is
// never passed on as whole: no EndDoc, no page file left behind, and the
// failure shows at the end of the document (and of the page, when pages are
// encoded one after another; handed to encoders, a page's failure shows at
// a later page). An abort sends nothing of what is still queued.
TEST_F(Capture, DocumentsThatLoseTheDaemonOrAreAbortedEndWithoutEndDocOrPageFile) {
  struct Case {
    const char* what;
    size_t dropAfter;  // the daemon goes away on this request, unanswered; 0 stays
    bool aborted;
    std::vector<uint32_t> codes;
    bool sendPage, endDoc;
  } cases[] = {
      {"daemon gone at StartPage", 2, false, {0, 1}, false, false},
      {"daemon gone at EndPage", 3, false, {0, 1, 2}, false, false},
      {"aborted with a page open", 0, true, {0, 1, 2, 1}, true, true},
  };
  for (const char* encoders : {"0", "4"}) {
    ::setenv("VEXA_CAPTURE_ENCODERS", encoders, 1);
    const bool serial = std::string(encoders) == "0";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", encoders " + encoders);
      m_host.Unload();
      CTestPipeServer server;
      server.SetDropAfter(c.dropAfter);
      ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
      ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
      m_host.Devmode() = SmallPage(30, true);
      ASSERT_TRUE(m_host.StartDoc(u"Doc", 5));
      Page(SmallPage(30, true), 0, false);
      const bool sent = m_host.SendPage();
      if (serial) { EXPECT_EQ(sent, c.sendPage); }
      if (c.aborted) Page(SmallPage(30, true), 0, false);
      platform::SetLastError(0);
      EXPECT_EQ(m_host.EndDoc(c.aborted), c.endDoc);
      if (!c.endDoc) { EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE); }
      const auto codes = server.Codes();
      if (serial || !c.aborted) {
        EXPECT_EQ(codes, c.codes);
      } else {
        ASSERT_LE(codes.size(), c.codes.size());
        EXPECT_TRUE(std::equal(codes.begin(), codes.end(), c.codes.begin()));
      }
      EXPECT_TRUE(server.WaitForEnded(1, std::chrono::seconds(5))) << "the daemon learns of the end by the close";
      EXPECT_EQ(PageFilesLeft(), 0u);

      // The next document starts afresh on a new connection.
      CTestPipeServer next;
      ::setenv("VEXA_PIPE_NAME", next.Name().c_str(), 1);
      m_host.Unload();
      ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
      ASSERT_TRUE(m_host.StartDoc(u"Next", 6));
      Page(SmallPage(30, true), 0, true);
      EXPECT_TRUE(m_host.EndDoc());
      EXPECT_EQ(next.Codes(), (std::vector<uint32_t>{0, 1, 2, 3}));
    }
  }
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
}

// Pages handed to encoder threads reach the daemon exactly as pages encoded
// one after another do: the same messages in the same order, each with its
// own page's DEVMODE, each EndPage naming a complete file of the same bytes.
TEST_F(Capture, FivePagesOnEncoderThreadsArriveAsTheyDoOneAfterAnother) {
  std::vector<DEVMODEW> devmodes;
  for (int i = 0; i < 5; ++i) {
    DEVMODEW dm = SmallPage(static_cast<int16_t>(60 + 10 * i), i != 2);
    dm.dmOrientation = i % 2 ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    devmodes.push_back(dm);
  }
  std::vector<std::vector<CTestPipeServer::Received>> runs;
  for (const char* encoders : {"0", "4"}) {
    SCOPED_TRACE(encoders);
    ::setenv("VEXA_CAPTURE_ENCODERS", encoders, 1);
    m_host.Unload();
    CTestPipeServer server;
    ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
    ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
    m_host.Devmode() = devmodes[0];
    ASSERT_TRUE(m_host.StartDoc(u"Five", 55));
    for (size_t i = 0; i < devmodes.size(); ++i) {
      const DEVMODEW& dm = devmodes[i];
      m_host.Devmode() = dm;
      ASSERT_TRUE(m_host.StartPage());
      const bool portrait = dm.dmOrientation == DMORIENT_PORTRAIT;
      const int32_t across = (dm.dmPrintQuality * dm.dmPaperWidth + 253) / 254;
      const int32_t along = (dm.dmYResolution * dm.dmPaperLength + 253) / 254;
      const int32_t width = portrait ? across : along, height = portrait ? along : across;
      std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
      for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>(p * 7 / 3 + i * 40);
      CRasterJob::SendBands(m_host, pixels.data(), width, height, static_cast<size_t>(width) * 3);
      ASSERT_TRUE(m_host.SendPage());
    }
    ASSERT_TRUE(m_host.EndDoc());
    runs.push_back(server.Messages());
  }
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
  ASSERT_EQ(runs[0].size(), 12u);
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (size_t m = 0; m < runs[0].size(); ++m) {
    SCOPED_TRACE(m);
    const auto& serial = runs[0][m];
    const auto& pipelined = runs[1][m];
    const uint32_t code = serial.request.header.code;
    EXPECT_EQ(pipelined.request.header.code, code);
    EXPECT_EQ(code, m == 0 ? 0u : m == 11 ? 3u : m % 2 ? 1u : 2u);
    EXPECT_EQ(pipelined.request.devmode, serial.request.devmode);
    if (code == pipe_protocol::kStartPage || code == pipe_protocol::kEndPage) {
      EXPECT_EQ(0, std::memcmp(pipelined.request.devmode.data(), &devmodes[(m - 1) / 2], sizeof(DEVMODEW)))
          << "the page's own DEVMODE";
    }
    if (code != pipe_protocol::kEndPage) continue;
    // Compressed in blocks on the threads, by libpng alone without them:
    // the same pixels.
    std::vector<std::vector<uint8_t>> pixels;
    for (const auto* file : {&serial.pageFile, &pipelined.pageFile}) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      ASSERT_TRUE(png_image_begin_read_from_memory(&image, file->data(), file->size()));
      pixels.emplace_back(PNG_IMAGE_SIZE(image));
      EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.back().data(), 0, nullptr)) << "a complete file";
    }
    EXPECT_EQ(pixels[1], pixels[0]);
  }
}

// Unloading the plug-in in the middle of a document ends its encoder
// threads and leaves no page file that no daemon will take.
TEST_F(Capture, UnloadingMidDocumentEndsTheEncodersAndLeavesNoPageFile) {
  m_host.Unload();
  const size_t before = Threads();
  ::setenv("VEXA_CAPTURE_ENCODERS", "4", 1);
  ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
  m_host.Devmode() = SmallPage(300, true);
  ASSERT_TRUE(m_host.StartDoc(u"Left open", 9));
  for (uint8_t i = 0; i < 4; ++i) Page(SmallPage(300, true), i, true);
  m_host.Unload();
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
  EXPECT_LE(Threads(), before) << "no encoder thread is left";
  EXPECT_TRUE(m_server.WaitForEnded(1, std::chrono::seconds(5)));
  const auto codes = m_server.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), pipe_protocol::kEndDoc), 0);
  EXPECT_EQ(PageFilesLeft(), 0u);
}

// A job of A3 pages at 600 dpi in colour (208 MB a page image) stays within
// the plug-in's memory budget, however many encoders the machine gives it:
// the process grows by no more than the budget and one page, the source
// raster aside, and every page arrives whole.
TEST_F(Capture, A3At600DpiStaysWithinTheMemoryBudget) {
  DEVMODEW dm = SmallPage(600, true);
  dm.dmPaperWidth = 2970;
  dm.dmPaperLength = 4200;
  const int32_t width = (600 * 2970 + 253) / 254, height = (600 * 4200 + 253) / 254;
  const size_t stride = static_cast<size_t>(width) * 3;
  // One source raster for every page: white with lines of dark strokes.
  std::vector<uint8_t> raster(stride * height, 0xFF);
  for (int32_t y = 400; y < height - 400; y += 100)
    for (int32_t row = y; row < y + 50; ++row)
      for (size_t x = 1500; x < stride - 1500; ++x)
        if ((x / 3 + static_cast<size_t>(row)) % 7 < 3) raster[static_cast<size_t>(row) * stride + x] = 30;
  rusage before{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);

  m_server.SetReadPages(false);
  constexpr int kPages = 12;
  m_host.Devmode() = dm;
  ASSERT_TRUE(m_host.StartDoc(u"Posters", 600));
  for (int i = 0; i < kPages; ++i) {
    m_host.Devmode() = dm;
    ASSERT_TRUE(m_host.StartPage());
    CRasterJob::SendBands(m_host, raster.data(), width, height, stride);
    ASSERT_TRUE(m_host.SendPage());
  }
  ASSERT_TRUE(m_host.EndDoc());
  rusage after{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);

  const uint64_t page = stride * static_cast<uint64_t>(height);
  const uint64_t grown = static_cast<uint64_t>(std::max(0L, after.ru_maxrss - before.ru_maxrss)) * 1024;
  // The budget: a quarter of physical memory, at most 1 GiB.
  const uint64_t physical = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t budget = std::min(physical / 4, uint64_t{1} << 30);
  // Room for libpng's and zlib's buffers and the sanitizers' own.
  constexpr uint64_t kSlack = uint64_t{256} << 20;
  EXPECT_LE(grown, budget + page + kSlack) << "grown by " << (grown >> 20) << " MiB";
  const auto codes = m_server.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), pipe_protocol::kEndPage), kPages);
  for (const auto& m : m_server.Messages()) {
    if (m.request.header.code != pipe_protocol::kEndPage) continue;
    EXPECT_TRUE(m.sealed && m.pngEnds) << "a whole, sealed PNG: " << Utf16ToUtf8(m.request.text);
  }
  EXPECT_EQ(PageFilesLeft(), 0u) << "no page ever lies in a folder";
}

}  // namespace
