// Who a job of the virtual printer belongs to, and what may speak to its
// backend. The backend alone, as cupsd runs it: receipts on its input, the
// job's documents in a spool folder. Then a private cupsd under the
// operation policy "authenticated", with the real filter and backend, local
// accounts made by the test (a submitter, a victim, one without a daemon),
// each with its own pipe server run as that account: a job that names
// another account (or is moved in from an open queue) never reaches that
// account's daemon, a held job is
// resumed by its owner, and a raw job whose bytes are a receipt ends
// aborted instead of completed.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "intake/PipeProtocol.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/Strings.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/Wait.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/rastertovexa/JobReceipt.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Environment;
using tools_test::ScratchFolder;

const std::string kDone = ReceiptLine(JobOutcome::kDone);
const std::string kHeld = ReceiptLine(JobOutcome::kNoDaemon);
const std::string kFailed = ReceiptLine(JobOutcome::kFailed);
constexpr char kPdfStart[] = "%PDF-1.4\n%made by the test\n";

// The backend for job 5 with the given input and documents (d00005-NNN in a
// fresh spool folder), with the environment cupsd gives it for a document
// that went through the queue's filter, changed by env; its exit code.
int RunBackend(const ScratchFolder& folder, const std::string& input, const std::vector<std::string>& documents,
               const Environment& env = {}, bool fileArgument = false) {
  const std::string spool = folder / "spool";
  fs::remove_all(spool);
  fs::create_directory(spool);
  for (size_t n = 0; n < documents.size(); ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "/d00005-%03zu", n + 1);
    tools_test::WriteFile(spool + name, documents[n]);
  }
  tools_test::WriteFile(folder / "input", input);
  Environment full = {{"CONTENT_TYPE", "application/pdf"},
                      {"FINAL_CONTENT_TYPE", "application/vnd.cups-raster"},
                      {"CUPS_REQUESTROOT", spool}};
  full.insert(full.end(), env.begin(), env.end());
  // The file argument is what cupsd passes for a document without filters.
  const char* command = fileArgument ? "exec \"$0\" 5 someone Title 1 '' \"$1\" <\"$1\""
                                     : "exec \"$0\" 5 someone Title 1 '' <\"$1\"";
  return tools_test::Run({"sh", "-c", command, VEXA_BACKEND_FILE, folder / "input"}, full, "/dev/null",
                         folder / "backend.err");
}

std::vector<std::string> Pdfs(size_t n) { return std::vector<std::string>(n, kPdfStart); }

std::string Gzip(const ScratchFolder& folder, const std::string& text) {
  tools_test::WriteFile(folder / "plain", text);
  if (tools_test::Run({"gzip", "-9", "-c", folder / "plain"}, {}, folder / "plain.gz") != 0) return {};
  return tools_test::ReadFile(folder / "plain.gz");
}

// The queue's backend turns the filter's receipts into the exit code from
// which CUPS decides the job's fate: one receipt per document of the job;
// anything but receipts fails the job.
TEST(Backend, ExitCodeFollowsOneReceiptPerDocument) {
  ScratchFolder folder;
  // Receipts of exactly n bytes: some without a daemon (so the job is held),
  // the rest done, as the two line lengths allow.
  const auto Receipts = [](size_t n) {
    size_t heldLines = 1;
    while ((n - heldLines * kHeld.size()) % kDone.size() != 0) ++heldLines;
    std::string text;
    for (size_t i = 0; i < heldLines; ++i) text += kHeld;
    while (text.size() < n) text += kDone;
    return text;
  };
  const std::string bound = Receipts(kMaxReceiptBytes);
  const size_t boundLines = static_cast<size_t>(std::count(bound.begin(), bound.end(), '\n'));
  struct Case {
    const char* what;
    std::string input;
    size_t documents;
    int exit;
  } cases[] = {
      {"done", kDone, 1, 0},
      {"no daemon: hold", kHeld, 1, 3},
      {"failed", kFailed, 1, 1},
      {"no receipt (the filter died)", "", 1, 1},
      {"something else", "%!PS\n", 1, 1},
      {"a receipt and more", kDone + "x", 1, 1},
      {"two files done", kDone + kDone, 2, 0},
      {"one of two without a daemon", kDone + kHeld, 2, 3},
      {"one of two failed", kHeld + kFailed, 2, 1},
      {"receipts up to the size bound", bound, boundLines, 3},
      {"one byte beyond it", bound + "v", boundLines, 1},
      {"far beyond it", std::string(8 << 20, 'x'), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunBackend(folder, c.input, Pdfs(c.documents)), c.exit) << tools_test::ReadFile(folder / "backend.err");
  }
  ASSERT_EQ(tools_test::Run({VEXA_BACKEND_FILE}, {}, folder / "devices"), 0);
  EXPECT_EQ(tools_test::ReadFile(folder / "devices").rfind("direct vexa:/ ", 0), 0u) << "listed for lpinfo";
}

// cupsd gives a raw document to the backend unconverted: alone as its file
// argument, or on the input it shares with the filter's receipts when the
// job has several documents. No such bytes may complete or hold a job.
TEST(Backend, RefusesReceiptsThatAreNotTheFiltersOwn) {
  ScratchFolder folder;
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> documents;
    Environment env;
    bool fileArgument;
    int exit;
  } cases[] = {
      {"a raw job: its receipt as the file argument", kDone, {kDone}, {}, true, 1},
      {"the job's type is raw", kDone, {kDone}, {{"CONTENT_TYPE", "application/vnd.cups-raw"}}, false, 1},
      {"untyped data, passed on as raw", kDone, {kDone}, {{"CONTENT_TYPE", "application/octet-stream"}}, false, 1},
      {"its last filter makes no raster", kDone, Pdfs(1), {{"FINAL_CONTENT_TYPE", "application/octet-stream"}}, false, 1},
      {"no spool folder", kDone, Pdfs(1), {{"CUPS_REQUESTROOT", ""}}, false, 1},
      {"a raw second document that is a receipt", kDone + kDone, {kPdfStart, kDone}, {}, false, 1},
      {"a raw second document that holds the job", kDone + kHeld, {kPdfStart, kHeld}, {}, false, 1},
      {"a raw document with two receipts and an empty one", kDone + kDone, {kDone + kDone, ""}, {}, false, 1},
      {"two raw documents splitting a receipt", kDone, {kDone.substr(0, 7), kDone.substr(7)}, {}, false, 1},
      {"a compressed raw document", kDone + kDone, {kPdfStart, Gzip(folder, kDone)}, {}, false, 1},
      {"more receipts than documents", kDone + kDone, Pdfs(1), {}, false, 1},
      {"more documents than receipts", kDone, Pdfs(2), {}, false, 1},
      {"a text quoting a receipt is no raw one", kDone, {"Notes\n" + kDone}, {}, false, 0},
      {"an empty document among converted ones", kDone + kDone, {kPdfStart, ""}, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunBackend(folder, c.input, c.documents, c.env, c.fileArgument), c.exit);
    const std::string said = tools_test::ReadFile(folder / "backend.err");
    if (c.exit == 1) { EXPECT_NE(said.find("ERROR: job refused, "), std::string::npos) << said; }
  }
}

// A pipe server run as an account in a child process, standing in for that
// account's VexaPrintDaemon: it reports "start TITLE" and "end TITLE" for
// every document it is sent, and stops when the object goes.
class DaemonAs {
 public:
  DaemonAs(const CTestAccount& account, const std::string& pipe, const std::string& packages) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    platform::UniqueFd reportRead(fds[0]), reportWrite(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    platform::UniqueFd controlRead(fds[0]), controlWrite(fds[1]);
    std::fflush(nullptr);
    m_child = ::fork();
    if (m_child == 0) {
      if (!BecomeUser(account.Uid(), account.Gid())) ::_exit(100);
      struct Reporter {
        int fd;
        int Say(const char* what, CPrintJob& job) {
          const std::string line = std::string(what) + " " + Utf16ToUtf8(job.GetTicket().DocName) + "\n";
          return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 1 : 0;
        }
        int OnStartDoc(CPrintJob& job) { return Say("start", job); }
        EndDocAnswer OnEndDoc(CPrintJob& job) {
          return Say(job.HasFailed() ? "failed" : "end", job) ? EndDocAnswer::Uploaded()
                                                               : EndDocAnswer::Refused("the report failed");
        }
      } reporter{reportWrite.Get()};
      CVexaPrintDaemon daemon;
      daemon.SetPackageFolder(packages);
      daemon.m_startDoc = MakeDelegate(&reporter, &Reporter::OnStartDoc);
      daemon.m_endDoc = MakeDelegate(&reporter, &Reporter::OnEndDoc);
      if (!daemon.Start(Utf8ToUtf16(pipe))) ::_exit(101);
      controlWrite.Reset();
      char byte;
      while (::read(controlRead.Get(), &byte, 1) > 0) {
      }
      daemon.Stop();
      ::_exit(0);
    }
    m_report = std::move(reportRead);
    m_control = std::move(controlWrite);
  }
  ~DaemonAs() {
    m_control.Reset();  // the child's signal to stop
    if (m_child > 0) ::waitpid(m_child, nullptr, 0);
  }
  DaemonAs(const DaemonAs&) = delete;
  DaemonAs& operator=(const DaemonAs&) = delete;

  bool IsRunning() const { return m_child > 0 && m_report.Get() >= 0; }

  // Everything reported so far.
  const std::string& Said() {
    for (;;) {
      pollfd item{m_report.Get(), POLLIN, 0};
      if (::poll(&item, 1, 0) != 1) break;
      char buffer[512];
      const ssize_t n = ::read(m_report.Get(), buffer, sizeof(buffer));
      if (n <= 0) break;
      m_said.append(buffer, static_cast<size_t>(n));
    }
    return m_said;
  }

 private:
  pid_t m_child = -1;
  platform::UniqueFd m_report;
  platform::UniqueFd m_control;
  std::string m_said;
};

constexpr char kQueue[] = "VexaGuard";

class QueueGuard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !SpoolerUser()) return;  // each test skips
    s = std::make_unique<Suite>();
    Suite& e = *s;
    for (const CTestAccount* a : {&e.submitter, &e.victim, &e.idle}) ASSERT_TRUE(a->IsMade());
    e.pipe = "VexaGuard." + std::to_string(::getpid());
    tools_test::CupsdSetup setup{e.pipe, VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE};
    setup.authenticatedPolicy = true;
    e.cupsd = std::make_unique<tools_test::PrivateCupsd>(e.root, setup);
    ASSERT_TRUE(e.cupsd->IsUp());
    std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
    ppd = std::regex_replace(ppd, std::regex(" rastertovexa\""), " " + (e.root / "bin/rastertovexa") + "\"");
    tools_test::WriteFile(e.root / "queue.ppd", ppd);
    ASSERT_EQ(tools_test::Run({"lpadmin", "-p", kQueue, "-E", "-v", "vexa:/", "-P", e.root / "queue.ppd", "-o",
                               "printer-error-policy=abort-job", "-o", "printer-op-policy=authenticated"},
                              e.cupsd->Env()),
              0);
    ASSERT_EQ(tools_test::PrinterAttribute(kQueue, "printer-op-policy"), "authenticated");
    ASSERT_TRUE(tools_test::MakePdf(e.root / "doc.pdf", 1));
    tools_test::WriteFile(e.root / "receipt", kDone);
    // What cupsd's typing takes for raw printer data (PCL's reset first).
    tools_test::WriteFile(e.root / "receipt.pcl", "\033E" + kDone);
    for (const CTestAccount* a : {&e.submitter, &e.victim, &e.idle}) {
      const std::string packages = e.root / ("packages-" + a->Name());
      fs::create_directory(packages);
      ASSERT_EQ(::chown(packages.c_str(), a->Uid(), a->Gid()), 0);
      fs::permissions(packages, fs::perms(0700));
    }
    e.submitterDaemon = std::make_unique<DaemonAs>(e.submitter, e.pipe, e.root / ("packages-" + e.submitter.Name()));
    e.victimDaemon = std::make_unique<DaemonAs>(e.victim, e.pipe, e.root / ("packages-" + e.victim.Name()));
    ASSERT_TRUE(e.submitterDaemon->IsRunning() && e.victimDaemon->IsRunning());
  }
  static void TearDownTestSuite() { s.reset(); }
  void SetUp() override {
    if (::geteuid() != 0 || !SpoolerUser()) GTEST_SKIP() << "needs root for cupsd and local accounts";
    ASSERT_TRUE(s && s->cupsd);
  }

  static std::vector<std::string> As(const CTestAccount& a, std::vector<std::string> argv) {
    std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(a.Uid()),
                                     "--regid=" + std::to_string(a.Gid()), "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Runs argv as the account; the id of the job it made (from lp's or
  // ipptool's output), or 0 when it was refused.
  static int Submit(const CTestAccount& a, const std::vector<std::string>& argv) {
    const std::string out = s->root / "submit.out";
    const int exit = tools_test::Run(As(a, argv), s->cupsd->Env(), out, out);
    const std::string text = tools_test::ReadFile(out);
    std::smatch m;
    if (exit == 0 && std::regex_search(text, m, std::regex(std::string(kQueue) + "-([0-9]+)"))) return std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex("job-id \\(integer\\) = ([0-9]+)"))) return std::stoi(m[1]);
    return 0;
  }

  // An ipptool run of the given test text against the queue over cupsd's socket.
  static std::vector<std::string> Ipptool(const std::string& name, const std::string& tests) {
    const std::string file = s->root / (name + ".test");
    tools_test::WriteFile(file, tests);
    std::string socket = s->root / "cups.sock", encoded;
    for (char c : socket) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return {"ipptool", "-tv", "ipp://" + encoded + "/printers/" + kQueue, file};
  }

  static std::string IppOperation(const char* operation, const std::string& user, const std::string& more) {
    return std::string("{\n  OPERATION ") + operation +
           "\n  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
           "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
           "  ATTR name requesting-user-name " +
           user + "\n" + more + "  STATUS successful-ok\n}\n";
  }

  // The job's owner as cupsd lists it (to root, who may see it).
  static std::string JobOwner(int id) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
    std::string owner;
    for (int k = 0; k < n; ++k)
      if (jobs[k].id == id && jobs[k].user) owner = jobs[k].user;
    cupsFreeJobs(n, jobs);
    return owner;
  }

  struct Suite {
    ScratchFolder root{"/tmp/vexa-guard-XXXXXX"};
    CTestAccount submitter{"sub"};
    CTestAccount victim{"vic"};
    CTestAccount idle{"idl"};
    std::string pipe;
    std::unique_ptr<tools_test::PrivateCupsd> cupsd;
    std::unique_ptr<DaemonAs> submitterDaemon;
    std::unique_ptr<DaemonAs> victimDaemon;
  };
  static inline std::unique_ptr<Suite> s;
};

TEST_F(QueueGuard, AJobNamingAnotherAccountNeverReachesThatAccountsDaemon) {
  Suite& e = *s;
  const std::string victim = e.victim.Name();
  struct Case {
    const char* title;
    std::vector<std::string> argv;
  } cases[] = {
      {"Own job", {"lp", "-d", kQueue, "-t", "Own job", e.root / "doc.pdf"}},
      {"lp as the victim", {"lp", "-U", victim, "-d", kQueue, "-t", "lp as the victim", e.root / "doc.pdf"}},
      {"IPP as the victim",
       Ipptool("forged-user", IppOperation("Print-Job", victim,
                                           "  ATTR name job-name \"IPP as the victim\"\n"
                                           "  ATTR mimeMediaType document-format application/pdf\n"
                                           "  FILE " +
                                               (e.root / "doc.pdf") + "\n"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const int id = Submit(e.submitter, c.argv);
    if (id != 0) {
      // Taken: then it is the submitter's, printed to the submitter's daemon.
      EXPECT_EQ(JobOwner(id), e.submitter.Name());
      EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_COMPLETED) << e.cupsd->ErrorLog();
      EXPECT_TRUE(WaitUntil([&] { return e.submitterDaemon->Said().find(std::string("end ") + c.title + "\n") !=
                                         std::string::npos; }))
          << e.submitterDaemon->Said();
    } else {
      EXPECT_STRNE(c.title, "Own job") << tools_test::ReadFile(e.root / "submit.out");
    }
  }
  EXPECT_EQ(e.victimDaemon->Said(), "") << "the victim's daemon was sent a job";
}

// A queue of the same cupsd under its open default policy takes any name;
// a job made there as the victim may not be moved onto this queue.
TEST_F(QueueGuard, AJobOfAnOpenQueueNamingTheVictimIsNotMovedOntoThisOne) {
  Suite& e = *s;
  ASSERT_EQ(tools_test::Run({"lpadmin", "-p", "VexaOpen", "-E", "-v", "vexa:/"}, e.cupsd->Env()), 0);
  const std::string out = e.root / "open.out";
  ASSERT_EQ(tools_test::Run(As(e.submitter, {"lp", "-U", e.victim.Name(), "-d", "VexaOpen", "-H", "hold", "-t",
                                             "Moved", e.root / "doc.pdf"}),
                            e.cupsd->Env(), out),
            0);
  std::smatch m;
  const std::string text = tools_test::ReadFile(out);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("VexaOpen-([0-9]+)"))) << text;
  const std::string job = "VexaOpen-" + std::string(m[1]);
  Environment asVictim = e.cupsd->Env();
  asVictim.push_back({"CUPS_USER", e.victim.Name()});
  for (const Environment& env : {e.cupsd->Env(), asVictim}) {
    EXPECT_NE(tools_test::Run(As(e.submitter, {"lpmove", job, kQueue}), env), 0);
  }
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
  for (int k = 0; k < n; ++k) EXPECT_NE(std::to_string(jobs[k].id), std::string(m[1])) << "moved onto the queue";
  cupsFreeJobs(n, jobs);
  EXPECT_EQ(tools_test::Run({"cancel", job}, e.cupsd->Env()), 0);
  EXPECT_EQ(e.victimDaemon->Said(), "");
}

// The policy leaves the owner what a job without a daemon needs: it is held,
// and its owner resumes it once the daemon runs.
TEST_F(QueueGuard, AHeldJobIsResumedByItsOwner) {
  Suite& e = *s;
  const int id = Submit(e.idle, {"lp", "-d", kQueue, "-t", "Held job", e.root / "doc.pdf"});
  ASSERT_GT(id, 0) << tools_test::ReadFile(e.root / "submit.out");
  ASSERT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_HELD) << e.cupsd->ErrorLog();
  const std::string job = std::string(kQueue) + "-" + std::to_string(id);
  // Another account may not release it.
  EXPECT_NE(tools_test::Run(As(e.submitter, {"lp", "-i", job, "-H", "resume"}), e.cupsd->Env()), 0);
  DaemonAs daemon(e.idle, e.pipe, e.root / ("packages-" + e.idle.Name()));
  ASSERT_TRUE(daemon.IsRunning());
  ASSERT_TRUE(WaitUntil([&] {
    return platform::UnixSocket::Connect(pipe_protocol::PipeAddress(e.pipe, e.idle.Uid()), 100).IsOpen();
  }));
  ASSERT_EQ(tools_test::Run(As(e.idle, {"lp", "-i", job, "-H", "resume"}), e.cupsd->Env()), 0);
  EXPECT_TRUE(WaitUntil([&] { return daemon.Said().find("end Held job\n") != std::string::npos; })) << daemon.Said();
  EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_COMPLETED) << e.cupsd->ErrorLog();
}

TEST_F(QueueGuard, ARawJobCarryingAReceiptEndsAbortedWithTheReason) {
  Suite& e = *s;
  const std::string user = e.submitter.Name();
  const std::string createThenSend =
      IppOperation("Create-Job", user, "  ATTR name job-name \"PDF then raw\"\n  EXPECT job-id\n") +
      IppOperation("Send-Document", user,
                   "  ATTR integer job-id $job-id\n  ATTR mimeMediaType document-format application/pdf\n"
                   "  ATTR boolean last-document false\n  FILE " +
                       (e.root / "doc.pdf") + "\n") +
      IppOperation("Send-Document", user,
                   "  ATTR integer job-id $job-id\n  ATTR mimeMediaType document-format application/vnd.cups-raw\n"
                   "  ATTR boolean last-document true\n  FILE " +
                       (e.root / "receipt") + "\n");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  } cases[] = {
      {"lp -o raw", {"lp", "-d", kQueue, "-o", "raw", e.root / "receipt"}},
      {"a file typed as raw printer data", {"lp", "-d", kQueue, e.root / "receipt.pcl"}},
      {"a PDF, then a raw document", Ipptool("pdf-then-raw", createThenSend)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = Submit(e.submitter, c.argv);
    ASSERT_GT(id, 0) << tools_test::ReadFile(e.root / "submit.out");
    EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_ABORTED) << e.cupsd->ErrorLog();
    const std::string message = tools_test::JobAttribute(kQueue, id, "job-printer-state-message");
    EXPECT_NE(message.find("job refused, "), std::string::npos) << message;
  }
}

}  // namespace
