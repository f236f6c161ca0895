// Print jobs through the real libVexuUni.so, driven by the filter host as the
// driver drives it, against a pipe server on a real socket: the messages and
// their order, the page files, and a job without a daemon.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "tests/plugin/TestPipeServer.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

namespace fs = std::filesystem;

DEVMODEW SmallPage(int16_t dpi, bool colour) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  dm.dmFields = DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dmPaperWidth = 254;   // 1 inch
  dm.dmPaperLength = 508;  // 2 inches
  dm.dmPrintQuality = dpi;
  dm.dmYResolution = dpi;
  dm.dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  return dm;
}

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
    EXPECT_EQ(fs::path(Utf16ToUtf8(m.request.text)).extension(), ".TMP");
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

TEST_F(Capture, RefusedStartDocFailsTheJobWithNotReady) {
  m_server.SetReply(CTestPipeServer::Reply::kRefuseStartDoc);
  platform::SetLastError(0);
  EXPECT_FALSE(m_host.StartDoc(u"Doc", 5));
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_READY);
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
      server.SetTakePages(true);
      server.SetDropAfter(c.dropAfter);
      ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
      ASSERT_TRUE(m_host.Load(VEXA_PLUGIN_FILE));
      m_host.Devmode() = SmallPage(30, true);
      ASSERT_TRUE(m_host.StartDoc(u"Doc", 5));
      Page(SmallPage(30, true), 0, false);
      const bool sent = m_host.SendPage();
      if (serial) EXPECT_EQ(sent, c.sendPage);
      if (c.aborted) Page(SmallPage(30, true), 0, false);
      platform::SetLastError(0);
      EXPECT_EQ(m_host.EndDoc(c.aborted), c.endDoc);
      if (!c.endDoc) EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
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
      next.SetTakePages(true);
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

}  // namespace
