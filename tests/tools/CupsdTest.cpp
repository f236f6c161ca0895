// The virtual printer end to end: a private cupsd with the queue's PPD and
// the filter, jobs submitted with lp, and a pipe server standing in for the
// daemon. The test starts cupsd itself and stops it (SIGTERM to its own pid).
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "intake/PipeProtocol.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/PrinterDriver.h"
#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/support/Wait.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Picture;
using tools_test::PrivateCupsd;
using tools_test::ScratchFolder;
using namespace std::chrono_literals;

constexpr char kQueue[] = "VexaTest";
// The filters' wait for EndDoc's reply, shortened from its 90 s so that a
// daemon that never answers fails a job within the test.
constexpr int kEndDocLimitMs = 3000;
constexpr char kTestPage[] = "/usr/share/cups/data/testprint";

std::string PrinterStateReasons() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, kQueue, nullptr);
  if (!dest) return "?";
  const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
  std::string result = reasons ? reasons : "";
  cupsFreeDests(1, dest);
  return result;
}

class Cupsd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<ScratchFolder>("/tmp/vexa-cupsd-XXXXXX");
    s_server = std::make_unique<CTestPipeServer>();
    tools_test::CupsdSetup setup{s_server->Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE};
    setup.env = {{pipe_protocol::kEndDocTimeoutVariable, std::to_string(kEndDocLimitMs)}};
    s_cupsd = std::make_unique<PrivateCupsd>(*s_root, setup);
    ASSERT_TRUE(s_cupsd->IsUp());
    // The queue's PPD names the copied filter by its full path.
    std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
    ppd = std::regex_replace(ppd, std::regex(" rastertovexa\""), " " + (*s_root / "bin/rastertovexa") + "\"");
    tools_test::WriteFile(*s_root / "queue.ppd", ppd);
    ASSERT_EQ(tools_test::Run({"lpadmin", "-p", kQueue, "-E", "-v", "vexa:/", "-P", *s_root / "queue.ppd", "-o",
                               "printer-error-policy=abort-job"},
                              s_cupsd->Env()),
              0);
    ASSERT_TRUE(tools_test::MakePdf(*s_root / "doc.pdf", 3));
    ASSERT_TRUE(tools_test::MakePdf(*s_root / "long.pdf", 12));
    tools_test::WriteFile(*s_root / "note.txt", "A short text file\n");
    // A document cut in half, as an interrupted download leaves it: the
    // page tree and the cross-reference table at its end are gone.
    const std::string whole = tools_test::ReadFile(*s_root / "long.pdf");
    ASSERT_GT(whole.size(), 1000u);
    tools_test::WriteFile(*s_root / "truncated.pdf", whole.substr(0, whole.size() / 2));
  }
  static void TearDownTestSuite() {
    s_cupsd.reset();
    s_server.reset();
    s_root.reset();
  }

  // Submits with lp (a file of the scratch folder, or an absolute path); the
  // job id, or 0.
  static int Submit(const std::string& file, std::vector<std::string> options) {
    std::vector<std::string> argv = {"lp", "-d", kQueue};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file[0] == '/' ? file : *s_root / file);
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
      {kTestPage, {}, 1, PNG_FORMAT_RGB, DMCOLOR_COLOR},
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
                                    "landscape", "-o", "Resolution=150x150dpi"});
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

// lp with two files: each document reaches the daemon as a job of its own.
TEST_F(Cupsd, AJobOfTwoFilesCompletesWithBothDocuments) {
  const size_t before = s_server->Messages().size();
  std::vector<std::string> argv = {"lp", "-d", kQueue, *s_root / "doc.pdf", *s_root / "note.txt"};
  ASSERT_EQ(tools_test::Run(argv, s_cupsd->Env(), *s_root / "lp.out"), 0);
  std::smatch m;
  const std::string out = tools_test::ReadFile(*s_root / "lp.out");
  ASSERT_TRUE(std::regex_search(out, m, std::regex(std::string(kQueue) + "-([0-9]+)"))) << out;
  EXPECT_EQ(WaitForJob(std::stoi(m[1])), IPP_JSTATE_COMPLETED) << LogTail();
  std::vector<uint32_t> codes;
  for (const auto& r : JobMessages(before)) codes.push_back(r.request.header.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 1, 2, 1, 2, 1, 2, 3, 0, 1, 2, 3}));
}

TEST_F(Cupsd, SizesColourModeAndResolutionArriveInTheDevmode) {
  struct Case {
    std::vector<std::string> options;
    int16_t paper, width, length, colour, dpi;
    const char16_t* form;
  } cases[] = {
      {{"-o", "media=A5"}, DMPAPER_A5, 1480, 2100, DMCOLOR_COLOR, 300, u"A5"},
      {{"-o", "media=na_legal_8.5x14in"}, DMPAPER_LEGAL, 2159, 3556, DMCOLOR_COLOR, 300, u"Legal"},
      {{"-o", "PageSize=B5.Fullbleed"}, DMPAPER_B5, 1820, 2570, DMCOLOR_COLOR, 300, u"B5"},
      {{"-o", "media=Custom.4x6in"}, DMPAPER_USER, 1016, 1524, DMCOLOR_COLOR, 300, u"Custom.288.00x432.00"},
      {{"-o", "print-color-mode=monochrome"}, DMPAPER_A4, 2100, 2970, DMCOLOR_MONOCHROME, 300, u"A4"},
      {{"-o", "printer-resolution=150dpi"}, DMPAPER_A4, 2100, 2970, DMCOLOR_COLOR, 150, u"A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const size_t before = s_server->Messages().size();
    const int id = Submit("note.txt", c.options);
    ASSERT_GT(id, 0);
    ASSERT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED) << LogTail();
    const auto messages = JobMessages(before);
    ASSERT_GE(messages.size(), 3u);
    const DEVMODEW dm = DevmodeOf(messages[2]);
    EXPECT_EQ(dm.dmPaperSize, c.paper);
    EXPECT_EQ(dm.dmPaperWidth, c.width);
    EXPECT_EQ(dm.dmPaperLength, c.length);
    EXPECT_EQ(dm.dmColor, c.colour);
    EXPECT_EQ(dm.dmPrintQuality, c.dpi);
    EXPECT_EQ(std::u16string(dm.dmFormName), c.form);
  }
}

TEST_F(Cupsd, WithoutADaemonTheJobIsHeldAndThePrinterSaysWhyUntilAJobSucceeds) {
  const std::string name = s_server->Name();
  s_server.reset();  // nobody listens on the pipe now
  const int id = Submit("note.txt", {});
  ASSERT_GT(id, 0);
  const ipp_jstate_t state = WaitForJob(id);
  EXPECT_EQ(state, IPP_JSTATE_HELD) << LogTail();
  EXPECT_NE(PrinterStateReasons().find("vexa-daemon-not-running-error"), std::string::npos) << PrinterStateReasons();
  EXPECT_NE(s_cupsd->ErrorLog().find("VexaPrintDaemon is not running for user " + tools_test::CurrentUserName() +
                                     "; start it, then restart the job"),
            std::string::npos)
      << LogTail();

  // Once the daemon runs, the held job is restarted and goes through.
  s_server = std::make_unique<CTestPipeServer>(name);
  ASSERT_EQ(tools_test::Run({"lp", "-i", std::to_string(id), "-H", "resume"}, s_cupsd->Env()), 0);
  EXPECT_EQ(WaitForJob(id), IPP_JSTATE_COMPLETED) << LogTail();
  EXPECT_EQ(PrinterStateReasons().find("vexa-daemon-not-running-error"), std::string::npos) << PrinterStateReasons();
  if (state != IPP_JSTATE_COMPLETED) cupsCancelJob(kQueue, id);
}

// The job owner's daemon in a process of its own, so that it can be killed:
// it takes its time with every page (or hangs in its end handler after
// touching the file marker), and its exit code counts the jobs that reached
// its end-of-document handler whole.
struct Hang {
  std::string marker;                     // touched when the end handler starts
  std::chrono::milliseconds duration{0};  // then it waits this long
};

class DaemonProcess {
 public:
  DaemonProcess(const std::string& pipe, const std::string& packages, Hang hang = Hang()) {
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(control[1]);
      struct Handlers {
        Hang hang;
        int whole = 0;
        int OnStartPage(CPrintJob&) {
          if (hang.marker.empty()) std::this_thread::sleep_for(150ms);
          return 1;
        }
        EndDocAnswer OnEndDoc(CPrintJob& job) {
          whole += !job.HasFailed();
          if (!hang.marker.empty()) {
            tools_test::WriteFile(hang.marker, "in the end handler\n");
            std::this_thread::sleep_for(hang.duration);
          }
          return EndDocAnswer::Uploaded();
        }
      } handlers{hang};
      CVexaPrintDaemon daemon;
      daemon.SetPackageFolder(packages);
      daemon.m_startPage = MakeDelegate(&handlers, &Handlers::OnStartPage);
      daemon.m_endDoc = MakeDelegate(&handlers, &Handlers::OnEndDoc);
      if (!daemon.Start(Utf8ToUtf16(pipe))) ::_exit(101);
      char byte;
      while (::read(control[0], &byte, 1) > 0) {
      }
      daemon.Stop();
      ::_exit(handlers.whole);
    }
    ::close(control[0]);
    m_control = control[1];
  }
  ~DaemonProcess() { Stop(); }

  bool IsRunning() const { return m_pid > 0; }
  void Kill() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
  }
  // The exit code (the whole jobs), or -1 when it was killed.
  int Stop() {
    if (m_control >= 0) ::close(m_control);
    m_control = -1;
    const int status = m_pid > 0 ? tools_test::WaitStatus(m_pid) : -1;
    m_pid = -1;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_control = -1;
};

// Waits until the log has a line matching pattern; its first group, or "".
std::string WaitForLog(const PrivateCupsd& cupsd, const std::string& pattern, std::chrono::seconds limit) {
  const std::regex re(pattern);
  std::string found;
  WaitUntil(
      [&] {
        std::smatch m;
        const std::string log = cupsd.ErrorLog();
        if (!std::regex_search(log, m, re)) return false;
        found = m.size() > 1 ? m[1].str() : m[0].str();
        return true;
      },
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()), 20);
  return found;
}

// Jobs that go wrong on the way end short of completed, with the reason in
// the log: held when the daemon went away (the user restarts them once it
// runs), failed or cancelled otherwise; the daemon gets no whole job, and no
// page file stays behind.
TEST_F(Cupsd, JobsThatGoWrongAreNeverCompletedAndLeaveNoPageFile) {
  enum class Action { kNone, kKillDaemon, kCancel };
  struct Case {
    const char* what;
    const char* file;
    Action action;
    ipp_jstate_t state;
    const char* logged;
  } cases[] = {
      {"daemon killed mid-job", "long.pdf", Action::kKillDaemon, IPP_JSTATE_HELD,
       "went away before it took the document"},
      {"cancel mid-job", "long.pdf", Action::kCancel, IPP_JSTATE_CANCELED, "cancelled; the document is not passed on"},
      {"truncated PDF", "truncated.pdf", Action::kNone, IPP_JSTATE_ABORTED, "the document has no pages"},
  };
  const std::string name = s_server->Name();
  s_server.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder packages;
    DaemonProcess daemon(name, packages.Path());
    ASSERT_TRUE(daemon.IsRunning());
    const int id = Submit(c.file, {"-o", "Resolution=150x150dpi"});
    ASSERT_GT(id, 0);
    const std::string job = "\\[Job " + std::to_string(id) + "\\] ";
    if (c.action != Action::kNone) {
      ASSERT_NE(WaitForLog(*s_cupsd, job + "page 2 captured", 60s), "") << LogTail();
    }
    if (c.action == Action::kKillDaemon) daemon.Kill();
    if (c.action == Action::kCancel) {
      const std::string filter = WaitForLog(*s_cupsd, job + "Started filter [^\\n]*rastertovexa \\(PID ([0-9]+)\\)", 5s);
      ASSERT_NE(filter, "") << LogTail();
      ASSERT_EQ(cupsCancelJob(kQueue, id), 1);
      const auto cancelled = std::chrono::steady_clock::now();
      const pid_t pid = std::stoi(filter);
      WaitUntil([&] { return ::kill(pid, 0) != 0; }, 5000);
      EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s) << "the filter is gone within a second";
    }
    EXPECT_EQ(WaitForJob(id), c.state) << LogTail();
    EXPECT_NE(WaitForLog(*s_cupsd, job + "[^\\n]*" + c.logged, 5s), "") << LogTail();
    if (c.state == IPP_JSTATE_HELD) cupsCancelJob(kQueue, id);
    EXPECT_EQ(daemon.Stop(), c.action == Action::kKillDaemon ? -1 : 0) << "whole jobs the daemon received";
    EXPECT_EQ(tools_test::FilesBelow(s_cupsd->PageFolder()), 0u);
    // A killed daemon cannot clean up after itself; a living one discards.
    if (c.action != Action::kKillDaemon) { EXPECT_EQ(tools_test::FilesBelow(packages.Path()), 0u); }
  }
  s_server = std::make_unique<CTestPipeServer>(name);
}

// What the daemon's end handler answers is what CUPS shows: uploaded and
// kept complete the job (kept with the outbox's INFO: line), refused, a
// full outbox and discarded fail it with the daemon's reason.
TEST_F(Cupsd, TheDaemonsAnswerAtTheEndIsTheJobsOutcome) {
  struct Handler {
    std::mutex lock;
    EndDocAnswer answer;
    int ended = 0;
    EndDocAnswer OnEndDoc(CPrintJob& job) {
      job.DeletePackageFile();
      std::lock_guard<std::mutex> guard(lock);
      ++ended;
      return answer;
    }
  } handler;
  struct Case {
    const char* what;
    EndDocAnswer answer;
    ipp_jstate_t state;
    const char* logged;  // the job's line in cupsd's log, and a failed one's state message
  } cases[] = {
      {"uploaded", EndDocAnswer::Uploaded(), IPP_JSTATE_COMPLETED, nullptr},
      {"kept", EndDocAnswer::Kept("the server cannot be reached"), IPP_JSTATE_COMPLETED,
       "kept by VexaPrintDaemon; it is sent when the server can be reached: the server cannot be reached"},
      {"refused", EndDocAnswer::Refused("the server refused the upload (1281)"), IPP_JSTATE_ABORTED,
       "VexaPrintDaemon refused the document: the server refused the upload \\(1281\\)"},
      {"outbox full", EndDocAnswer::Refused("the outbox is full: 100 jobs wait, at most 100"), IPP_JSTATE_ABORTED,
       "VexaPrintDaemon refused the document: the outbox is full: 100 jobs wait, at most 100"},
      {"discarded", EndDocAnswer::Discarded("deleted by the user"), IPP_JSTATE_ABORTED,
       "VexaPrintDaemon discarded the document: deleted by the user"},
  };
  const std::string name = s_server->Name();
  s_server.reset();
  ScratchFolder packages;
  CVexaPrintDaemon daemon;
  daemon.SetPackageFolder(packages.Path());
  daemon.m_endDoc = MakeDelegate(&handler, &Handler::OnEndDoc);
  ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> guard(handler.lock);
      handler.answer = c.answer;
    }
    const int id = Submit("note.txt", {});
    ASSERT_GT(id, 0);
    EXPECT_EQ(WaitForJob(id), c.state) << LogTail();
    if (c.logged) {
      const std::string job = "\\[Job " + std::to_string(id) + "\\] ";
      EXPECT_NE(WaitForLog(*s_cupsd, job + c.logged, 5s), "")
          << LogTail();
      // cupsd empties the message of a job that completes; a failed one
      // keeps the daemon's reason for lpstat and the user.
      if (c.state != IPP_JSTATE_COMPLETED) {
        EXPECT_TRUE(std::regex_search(tools_test::JobAttribute(kQueue, id, "job-printer-state-message"),
                                      std::regex(c.logged)))
            << tools_test::JobAttribute(kQueue, id, "job-printer-state-message");
      }
    }
  }
  daemon.Stop();
  {
    std::lock_guard<std::mutex> guard(handler.lock);
    EXPECT_EQ(handler.ended, static_cast<int>(std::size(cases))) << "each job reached the end handler once";
  }
  s_server = std::make_unique<CTestPipeServer>(name);
}

// A daemon that starts or quits is no reason to lose a job: a StartDoc it
// does not answer, a daemon that quits mid-job and one killed while it
// decides the job's end hold the job, as no daemon does. A refusal at the
// start, and an end never answered while the connection stays, fail it.
TEST_F(Cupsd, AJobIsHeldWhileTheDaemonStartsOrQuitsAndFailsWhenItRefusesOrHangs) {
  enum class Daemon { kTestServer, kQuitsMidJob, kKilledAtEnd, kHangsAtEnd };
  struct Case {
    const char* what;
    Daemon daemon;
    CTestPipeServer::Reply reply;
    ipp_jstate_t state;
    const char* logged;
  } cases[] = {
      {"StartDoc unanswered (starting)", Daemon::kTestServer, CTestPipeServer::Reply::kSilent, IPP_JSTATE_HELD,
       "did not answer \\(it is starting, quitting or busy\\)"},
      {"StartDoc closed unanswered (quitting)", Daemon::kTestServer, CTestPipeServer::Reply::kNone, IPP_JSTATE_HELD,
       "did not answer \\(it is starting, quitting or busy\\)"},
      {"StartDoc refused", Daemon::kTestServer, CTestPipeServer::Reply::kRefuseStartDoc, IPP_JSTATE_ABORTED,
       "did not accept the document"},
      {"daemon quits mid-job", Daemon::kQuitsMidJob, {}, IPP_JSTATE_HELD, "went away before it took the document"},
      {"daemon killed in its end handler", Daemon::kKilledAtEnd, {}, IPP_JSTATE_HELD,
       "went away before it took the document"},
      {"EndDoc never answered", Daemon::kHangsAtEnd, {}, IPP_JSTATE_ABORTED,
       "did not answer the end of the document within 3 s"},
  };
  const std::string name = s_server->Name();
  s_server.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder packages;
    const std::string marker = packages.Path() + "/in-end-handler";
    std::unique_ptr<CTestPipeServer> server;
    std::unique_ptr<DaemonProcess> daemon;
    if (c.daemon == Daemon::kTestServer) {
      server = std::make_unique<CTestPipeServer>(name);
      server->SetReply(c.reply);
    } else {
      Hang hang;
      if (c.daemon != Daemon::kQuitsMidJob) hang = {marker, c.daemon == Daemon::kKilledAtEnd ? 60s : 6s};
      daemon = std::make_unique<DaemonProcess>(name, packages.Path(), hang);
      ASSERT_TRUE(daemon->IsRunning());
    }
    const int id = Submit(c.daemon == Daemon::kQuitsMidJob ? "long.pdf" : "note.txt", {"-o", "Resolution=150x150dpi"});
    ASSERT_GT(id, 0);
    const std::string job = "\\[Job " + std::to_string(id) + "\\] ";
    if (c.daemon == Daemon::kQuitsMidJob) {
      ASSERT_NE(WaitForLog(*s_cupsd, job + "page 2 captured", 60s), "") << LogTail();
      EXPECT_EQ(daemon->Stop(), 0) << "the quitting daemon received no whole job";
    }
    if (c.daemon == Daemon::kKilledAtEnd) {
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 60000)) << LogTail();
      daemon->Kill();
    }
    EXPECT_EQ(WaitForJob(id), c.state) << LogTail();
    EXPECT_NE(WaitForLog(*s_cupsd, "E [^\\n]*" + job + "[^\\n]*" + c.logged, 5s), "") << LogTail();
    if (c.state == IPP_JSTATE_HELD) {
      EXPECT_NE(PrinterStateReasons().find("vexa-daemon-not-running-error"), std::string::npos);
      cupsCancelJob(kQueue, id);
    }
    server.reset();
    daemon.reset();
    EXPECT_EQ(tools_test::FilesBelow(s_cupsd->PageFolder()), 0u);
  }
  s_server = std::make_unique<CTestPipeServer>(name);
}

}  // namespace
