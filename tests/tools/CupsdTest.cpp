// The virtual printer end to end: a private cupsd with the queue's PPD and
// the filter, jobs submitted with lp, and a pipe server standing in for the
// daemon. The test starts cupsd itself and stops it (SIGTERM to its own pid).
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "intake/PipeProtocol.h"
#include "platform/PrinterDriver.h"
#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Picture;
using tools_test::PrivateCupsd;
using tools_test::ScratchFolder;
using namespace std::chrono_literals;

constexpr char kQueue[] = "VexaTest";

class Cupsd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<ScratchFolder>("/tmp/vexa-cupsd-XXXXXX");
    s_server = std::make_unique<CTestPipeServer>();
    s_cupsd = std::make_unique<PrivateCupsd>(
        *s_root, tools_test::CupsdSetup{s_server->Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}});
    ASSERT_TRUE(s_cupsd->IsUp());
    // The queue's PPD names the copied filter by its full path.
    std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
    ppd = std::regex_replace(ppd, std::regex(" rastertovexa\""), " " + (*s_root / "bin/rastertovexa") + "\"");
    tools_test::WriteFile(*s_root / "queue.ppd", ppd);
    ASSERT_EQ(tools_test::Run({"lpadmin", "-p", kQueue, "-E", "-v", "file:/dev/null", "-P", *s_root / "queue.ppd",
                               "-o", "printer-error-policy=abort-job"},
                              s_cupsd->Env()),
              0);
    ASSERT_TRUE(tools_test::MakePdf(*s_root / "doc.pdf", 3));
    tools_test::WriteFile(*s_root / "note.txt", "A short text file\n");
  }
  static void TearDownTestSuite() {
    s_cupsd.reset();
    s_server.reset();
    s_root.reset();
  }

  // Submits with lp; the job id, or 0.
  static int Submit(const std::string& file, std::vector<std::string> options) {
    std::vector<std::string> argv = {"lp", "-d", kQueue};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(*s_root / file);
    if (tools_test::Run(argv, s_cupsd->Env(), *s_root / "lp.out") != 0) return 0;
    std::smatch m;
    const std::string out = tools_test::ReadFile(*s_root / "lp.out");
    return std::regex_search(out, m, std::regex(std::string(kQueue) + "-([0-9]+)")) ? std::stoi(m[1]) : 0;
  }

  static ipp_jstate_t WaitForJob(int id) { return tools_test::WaitForJob(kQueue, id); }

  // The messages of one job: from its StartDoc to its EndDoc.
  static std::vector<CTestPipeServer::Received> JobMessages(size_t from) {
    std::vector<CTestPipeServer::Received> all = s_server->Messages();
    return std::vector<CTestPipeServer::Received>(all.begin() + static_cast<long>(from), all.end());
  }

  static std::string LogTail() {
    const std::string log = s_cupsd->ErrorLog();
    return log.size() > 8000 ? log.substr(log.size() - 8000) : log;
  }

  static DEVMODEW DevmodeOf(const CTestPipeServer::Received& m) {
    DEVMODEW dm;
    std::memcpy(&dm, m.request.devmode.data(), sizeof(dm));
    return dm;
  }

  static inline std::unique_ptr<ScratchFolder> s_root;
  static inline std::unique_ptr<CTestPipeServer> s_server;
  static inline std::unique_ptr<PrivateCupsd> s_cupsd;
};

TEST_F(Cupsd, ColourPdfAndGreyTextReachTheDaemonAsWholeJobs) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
    size_t pages;
    uint32_t format;
    int16_t colour;
  } cases[] = {
      {"doc.pdf", {}, 3, PNG_FORMAT_RGB, DMCOLOR_COLOR},
      {"note.txt", {"-o", "ColorModel=Gray"}, 1, PNG_FORMAT_GRAY, DMCOLOR_MONOCHROME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t before = s_server->Messages().size();
    const int id = Submit(c.file, c.options);
    ASSERT_GT(id, 0);
    ASSERT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED) << LogTail();
    const auto messages = JobMessages(before);
    std::vector<uint32_t> expected = {pipe_protocol::kStartDoc};
    for (size_t p = 0; p < c.pages; ++p) expected.insert(expected.end(), {pipe_protocol::kStartPage, pipe_protocol::kEndPage});
    expected.push_back(pipe_protocol::kEndDoc);
    std::vector<uint32_t> codes;
    for (const auto& m : messages) codes.push_back(m.request.header.code);
    EXPECT_EQ(codes, expected);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].request.jobId, static_cast<uint32_t>(id));
    for (const auto& m : messages) {
      if (m.request.header.code != pipe_protocol::kEndPage) continue;
      const DEVMODEW dm = DevmodeOf(m);
      EXPECT_EQ(dm.dmColor, c.colour);
      Picture page;
      ASSERT_TRUE(tools_test::Decode(m.pageFile, page)) << "page file " << Utf16ToUtf8(m.request.text);
      EXPECT_EQ(page.width, static_cast<uint32_t>((dm.dmPrintQuality * dm.dmPaperWidth + 253) / 254));
      EXPECT_EQ(page.height, static_cast<uint32_t>((dm.dmYResolution * dm.dmPaperLength + 253) / 254));
      EXPECT_EQ(page.format, c.format);
    }
  }
}

TEST_F(Cupsd, CopiesDuplexLetterAndLandscapeArriveInTheDevmode) {
  const size_t before = s_server->Messages().size();
  const int id = Submit("doc.pdf", {"-n", "2", "-o", "sides=two-sided-long-edge", "-o", "media=Letter", "-o",
                                    "landscape", "-o", "Resolution=150dpi"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED) << LogTail();
  const auto messages = JobMessages(before);
  ASSERT_GE(messages.size(), 3u);
  const DEVMODEW dm = DevmodeOf(messages[0]);
  EXPECT_EQ(dm.dmCopies, 2);
  EXPECT_EQ(dm.dmDuplex, DMDUP_VERTICAL);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(std::u16string(dm.dmFormName), u"Letter");
  EXPECT_EQ(dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm.dmPrintQuality, 150);
  Picture page;
  ASSERT_EQ(messages[2].request.header.code, pipe_protocol::kEndPage);
  ASSERT_TRUE(tools_test::Decode(messages[2].pageFile, page));
  EXPECT_EQ(page.width, 1650u);   // 11 inches at 150 dpi
  EXPECT_EQ(page.height, 1275u);  // 8.5 inches
}

TEST_F(Cupsd, WithoutADaemonTheJobDoesNotComplete) {
  const std::string name = s_server->Name();
  s_server.reset();  // nobody listens on the pipe now
  const int id = Submit("note.txt", {});
  ASSERT_GT(id, 0);
  const ipp_jstate_t state = WaitForJob(id);
  EXPECT_TRUE(state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_STOPPED) << "state " << state;
  if (state == IPP_JSTATE_STOPPED) cupsCancelJob(kQueue, id);
  s_server = std::make_unique<CTestPipeServer>(name);
}

}  // namespace
