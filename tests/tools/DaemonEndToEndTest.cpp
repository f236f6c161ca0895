// A print job the whole way: lp to a private cupsd with the virtual
// printer, the filter and the plug-in, the pipe, the real VexaPrintDaemon
// program (offscreen, logged in at start as a throwaway local user), and
// the server simulator. The daemon's event log is read from its standard
// error; the job from the simulator's store.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "records/JobTicket.h"
#include "serialization/Strings.h"
#include "serialization/XmlIstream.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/platform/TestAccount.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/support/Wait.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_test::PrivateCupsd;
using tools_test::ScratchFolder;

constexpr char kQueue[] = "VexaDaemonTest";
// The simulator fixture's account, logged in automatically at start.
constexpr char kAccount[] = "zhangwei";
constexpr char kPassword[] = "secret";
constexpr int kLongWaitMs = 120000;

class DaemonEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;  // each test skips
    s = std::make_unique<Suite>();
    Suite& e = *s;
    ASSERT_TRUE(e.user.IsMade());
    ASSERT_TRUE(e.server.Start());
    e.name = "vexa-e2e-" + std::to_string(::getpid());
    e.cupsd = std::make_unique<PrivateCupsd>(
        e.root, tools_test::CupsdSetup{e.name, VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE});
    ASSERT_TRUE(e.cupsd->IsUp());
    std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
    ppd = std::regex_replace(ppd, std::regex(" rastertovexa\""), " " + (e.root / "bin/rastertovexa") + "\"");
    tools_test::WriteFile(e.root / "queue.ppd", ppd);
    ASSERT_EQ(tools_test::Run({"lpadmin", "-p", kQueue, "-E", "-v", "vexa:/", "-P", e.root / "queue.ppd", "-o",
                               "printer-error-policy=abort-job"},
                              e.cupsd->Env()),
              0);
    for (const auto& [file, pages] : {std::pair{"two.pdf", 2}, std::pair{"long.pdf", 40}}) {
      ASSERT_TRUE(tools_test::MakePdf(e.root / file, pages));
    }
    e.log = e.root / "daemon.err";
    e.packages = e.root / "home/tmp/vexa-packages." + std::to_string(e.user.Uid());
    e.daemon = StartDaemon(e.user, e.root / "home", kPassword, e.log);
    ASSERT_GT(e.daemon, 0);
    ASSERT_TRUE(WaitUntil([] { return Logged("用户 '" + std::string(kAccount) + "' 登录成功"); }, kLongWaitMs));
  }
  static void TearDownTestSuite() {
    if (s && s->daemon > 0) {
      ::kill(s->daemon, SIGTERM);
      ::waitpid(s->daemon, nullptr, 0);
    }
    s.reset();
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for cupsd and a local user";
    ASSERT_TRUE(s && s->daemon > 0);
  }

  // The program copied into home, a folder of user's, with its language
  // pack and the configuration beside it (the simulator's address, the
  // fixture's account logging in at start with password); its pid, or -1.
  static pid_t StartDaemon(const CTestAccount& user, const std::string& home, const std::string& password,
                           const std::string& log) {
    Suite& e = *s;
    const std::string program = home + "/bin/VexaPrintDaemon";
    for (const std::string& dir : {home, home + "/bin", home + "/run", home + "/tmp"}) {
      fs::create_directories(dir);
      if (::chmod(dir.c_str(), 0700) != 0 || ::chown(dir.c_str(), user.Uid(), user.Gid()) != 0) return -1;
    }
    std::vector<std::string> files = {VEXA_DAEMON_PROGRAM};
    for (const auto& f : fs::directory_iterator(fs::path(VEXA_DAEMON_PROGRAM).parent_path()))
      if (f.path().extension() == ".MUI") files.push_back(f.path());
    for (const std::string& f : files) {
      const std::string to = home + "/bin/" + fs::path(f).filename().string();
      fs::copy_file(f, to, fs::copy_options::overwrite_existing);
      if (::chown(to.c_str(), user.Uid(), user.Gid()) != 0) return -1;
    }
    const std::string passwordFile = home + ".password";
    tools_test::WriteFile(passwordFile, password + "\n");
    const std::string config = home + "/bin/VexaPrintDaemon.config";
    if (tools_test::Run({"sh", "-c", "exec \"$0\" \"$1\" --ip 127.0.0.1 --port \"$2\" --account \"$3\" <\"$4\"",
                         VEXA_DEMO_CONFIG, config, std::to_string(e.server.Port()), kAccount, passwordFile}) != 0 ||
        ::chown(config.c_str(), user.Uid(), user.Gid()) != 0)
      return -1;
    const pid_t pid = tools_test::Spawn(AsUser({"env", "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/run",
                                                "TMPDIR=" + home + "/tmp", "QT_QPA_PLATFORM=offscreen",
                                                "VEXA_DAEMON_NAME=" + e.name, "VEXA_LOG_STDERR=1",
                                                "ASAN_OPTIONS=detect_leaks=0", program},
                                               user),
                                        {}, "/dev/null", log);
    return pid > 0 ? pid : -1;
  }

  static std::vector<std::string> AsUser(std::vector<std::string> argv) { return AsUser(std::move(argv), s->user); }
  static std::vector<std::string> AsUser(std::vector<std::string> argv, const CTestAccount& user) {
    std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(user.Uid()),
                                     "--regid=" + std::to_string(user.Gid()), "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // The daemon's event-log lines (or those of the daemon logging to log),
  // the time cut off.
  static std::vector<std::string> LogLines(size_t from = 0, const std::string& log = {}) {
    std::istringstream in(tools_test::ReadFile(log.empty() ? s->log : log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const size_t text = line.find("  ");
      if (text != std::string::npos && line.size() > 4 && line[4] == '/') lines.push_back(line.substr(text + 2));
    }
    return lines.size() > from ? std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end())
                               : std::vector<std::string>{};
  }
  static bool Logged(const std::string& text, size_t from = 0) {
    for (const std::string& line : LogLines(from))
      if (line == text) return true;
    return false;
  }

  // Prints a file of the scratch folder as the daemon's user (or as user);
  // the job id, or 0.
  static int Print(const std::string& file, const std::string& title, const CTestAccount* user = nullptr) {
    const std::string out = s->root / "lp.out";
    if (tools_test::Run(AsUser({"lp", "-d", kQueue, "-t", title, s->root / file}, user ? *user : s->user),
                        s->cupsd->Env(), out) != 0)
      return 0;
    std::smatch m;
    const std::string text = tools_test::ReadFile(out);
    return std::regex_search(text, m, std::regex(std::string(kQueue) + "-([0-9]+)")) ? std::stoi(m[1]) : 0;
  }

  static std::vector<fs::path> StoredPackages() {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(s->server.Dir() / "data", ignored)) found.push_back(entry.path());
    return found;
  }

  static void ExpectStoredJob(const std::string& title, size_t logFrom, size_t storedBefore);

  struct Suite {
    ScratchFolder root{"/tmp/vexa-daemon-e2e-XXXXXX"};
    CTestAccount user{"e2e"};
    CServerProcess server;
    std::string name, packages, log;
    std::unique_ptr<PrivateCupsd> cupsd;
    pid_t daemon = -1;
  };
  static inline std::unique_ptr<Suite> s;
};

// What a whole job leaves: the log entries of its way through the daemon,
// one more package on the simulator holding the two pages and a ticket
// naming the account, and nothing in the page or package folders.
void DaemonEndToEnd::ExpectStoredJob(const std::string& title, size_t logFrom, size_t storedBefore) {
  const std::string done = "文档 '" + title + "' 打印完成";
  ASSERT_TRUE(WaitUntil([&] { return Logged(done, logFrom); }, kLongWaitMs))
      << tools_test::ReadFile(s->log);
  const std::vector<std::string> lines = LogLines(logFrom);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "开始打印文档 '" + title + "'");
  EXPECT_EQ(lines[1], "正在打印... (第 1 页)");
  EXPECT_EQ(lines[2], "正在打印... (第 2 页)");
  size_t uploads = 0;
  for (const std::string& l : lines) uploads += l.rfind("正在上传 (", 0) == 0;
  EXPECT_GE(uploads, 1u);
  EXPECT_EQ(lines.back(), done);

  const std::vector<fs::path> stored = StoredPackages();
  ASSERT_EQ(stored.size(), storedBefore + 1);
  fs::path newest = stored.front();
  for (const fs::path& p : stored)
    if (fs::last_write_time(p) > fs::last_write_time(newest)) newest = p;
  CJobTicket ticket;
  ASSERT_TRUE(ReadJobPackage(ReadZipEntries(newest), 2, ticket));
  EXPECT_EQ(ticket.Username, Utf8ToUtf16(kAccount));
  EXPECT_EQ(ticket.TotalPages, 2);
}

TEST_F(DaemonEndToEnd, PrintedJobsReachTheServerAndCancelledOnesLeaveNothing) {
  struct Case {
    const char* what;
    bool cancelFirst;  // a long job cancelled mid-print goes before the two pages
  } cases[] = {
      {"two pages while logged in", false},
      {"cancel mid-print, then the next job", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t storedBefore = StoredPackages().size();
    if (c.cancelFirst) {
      const size_t from = LogLines().size();
      const int id = Print("long.pdf", "Long document");
      ASSERT_GT(id, 0);
      // Cancelled once the daemon holds pages of it.
      ASSERT_TRUE(WaitUntil([&] { return Logged("正在打印... (第 2 页)", from); }, kLongWaitMs))
          << s->cupsd->ErrorLog();
      ASSERT_EQ(tools_test::Run(AsUser({"cancel", std::string(kQueue) + "-" + std::to_string(id)}), s->cupsd->Env()),
                0);
      EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_CANCELED);
      EXPECT_TRUE(WaitUntil([] { return tools_test::FilesBelow(s->cupsd->PageFolder()) == 0; }, kLongWaitMs));
      EXPECT_TRUE(WaitUntil([] { return fs::is_empty(s->packages); }, kLongWaitMs));
      EXPECT_FALSE(Logged("文档 'Long document' 打印完成", from));
    }
    const size_t from = LogLines().size();
    const std::string title = std::string("Two pages ") + (c.cancelFirst ? "after a cancel" : "logged in");
    const int id = Print("two.pdf", title);
    ASSERT_GT(id, 0);
    ExpectStoredJob(title, from, storedBefore);
    EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_COMPLETED) << s->cupsd->ErrorLog();
    EXPECT_EQ(tools_test::FilesBelow(s->cupsd->PageFolder()), 0u);
    EXPECT_TRUE(WaitUntil([] { return fs::is_empty(s->packages); }));
  }
}

// A package folder with 20 KB free: a page of the forty does not fit, so
// the daemon refuses it; CUPS aborts the job with the reason in its log, the
// user reads why in the event log, nothing reaches the server and nothing
// of the job is left; once there is room the next job goes through.
TEST_F(DaemonEndToEnd, APageThatDoesNotFitFailsTheJobEverywhereAndUploadsNothing) {
  const std::string options = "size=20k,mode=0700,uid=" + std::to_string(s->user.Uid()) +
                              ",gid=" + std::to_string(s->user.Gid());
  ASSERT_EQ(::mount("tmpfs", s->packages.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
      << std::strerror(errno);
  struct Unmount {
    std::string path;
    bool mounted = true;
    void Now() {
      if (mounted) { EXPECT_EQ(::umount2(path.c_str(), MNT_DETACH), 0); }
      mounted = false;
    }
    ~Unmount() { Now(); }
  } unmount{s->packages};
  const size_t storedBefore = StoredPackages().size();
  const size_t from = LogLines().size();
  const int id = Print("long.pdf", "No room");
  ASSERT_GT(id, 0);
  EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_ABORTED) << s->cupsd->ErrorLog();
  const std::string cups = s->cupsd->ErrorLog();
  EXPECT_NE(cups.find("VexaPrintDaemon refused PAGE"), std::string::npos) << cups;
  const std::string failed = "文档 'No room' 未能上传：";
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& line : LogLines(from))
      if (line.rfind(failed, 0) == 0) return true;
    return false;
  }, kLongWaitMs)) << tools_test::ReadFile(s->log);
  for (const std::string& line : LogLines(from))
    if (line.rfind(failed, 0) == 0) { EXPECT_NE(line.find("disk full"), std::string::npos) << line; }
  EXPECT_FALSE(Logged("文档 'No room' 打印完成", from));
  EXPECT_EQ(StoredPackages().size(), storedBefore) << "nothing was uploaded";
  EXPECT_TRUE(fs::is_empty(s->packages)) << "the failed package is deleted";
  unmount.Now();

  const size_t next = LogLines().size();
  const int again = Print("two.pdf", "Room again");
  ASSERT_GT(again, 0);
  ExpectStoredJob("Room again", next, storedBefore);
  EXPECT_EQ(tools_test::WaitForJob(kQueue, again), IPP_JSTATE_COMPLETED) << s->cupsd->ErrorLog();
}

// The server down when a job ends: CUPS completes it with the outbox's
// INFO line instead of holding the queue or calling it printed, the job
// lies in the user's outbox, and once the server is back the daemon's
// reconnection sends it, once, byte for byte as it was kept.
TEST_F(DaemonEndToEnd, AJobWhileTheServerIsDownIsKeptAndSentOnceWhenItReturns) {
  const fs::path outbox = s->root / "home/.local/state/VexaPrint/outbox";
  const size_t storedBefore = StoredPackages().size();
  const size_t from = LogLines().size();
  s->server.Stop();
  struct Restart {
    ~Restart() { if (!done) { EXPECT_TRUE(s->server.Start()); } }
    bool done = false;
  } restart;

  const int id = Print("two.pdf", "While the server is down");
  ASSERT_GT(id, 0);
  EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_COMPLETED) << s->cupsd->ErrorLog();
  const std::string cups = s->cupsd->ErrorLog();
  EXPECT_NE(cups.find("kept by VexaPrintDaemon; it is sent when the server can be reached"), std::string::npos)
      << cups;
  std::vector<fs::path> kept;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(outbox, ignored))
    if (entry.path().extension() == ".zip") kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << "the job is in the outbox";
  const std::string keptBytes = tools_test::ReadFile(kept[0]);
  EXPECT_EQ(fs::status(outbox).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(Logged("文档 'While the server is down' 打印完成", from));
  EXPECT_EQ(StoredPackages().size(), storedBefore);

  ASSERT_TRUE(s->server.Start());
  restart.done = true;
  ASSERT_TRUE(WaitUntil([&] { return StoredPackages().size() == storedBefore + 1; }, kLongWaitMs))
      << tools_test::ReadFile(s->log);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& entry : fs::directory_iterator(outbox, ignored))
      if (entry.path().extension() == ".zip") return false;
    return true;
  }, kLongWaitMs)) << "sent jobs leave the outbox";
  const std::vector<fs::path> stored = StoredPackages();
  size_t same = 0;
  for (const fs::path& p : stored) same += tools_test::ReadFile(p) == keptBytes;
  EXPECT_EQ(same, 1u) << "the upload is the package kept";
  EXPECT_EQ(StoredPackages().size(), storedBefore + 1) << "sent once";
}

// One queue, two users: a job that ends while its owner is not logged in
// is answered at once and its login asked afterwards, so the login dialog
// left open on that user's display holds neither that CUPS job nor the next
// user's, which goes through to the server meanwhile.
TEST_F(DaemonEndToEnd, AnOpenLoginDialogHoldsNeitherItsJobNorAnotherUsersJob) {
  CTestAccount other("e2e-b");
  ASSERT_TRUE(other.IsMade());
  const std::string home = s->root / "home-b", log = s->root / "daemon-b.err";
  // A saved password the server refuses: nobody is logged in there.
  const pid_t daemon = StartDaemon(other, home, "not the password", log);
  ASSERT_GT(daemon, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{daemon};

  const size_t storedBefore = StoredPackages().size();
  const int waiting = Print("two.pdf", "Waiting for a login", &other);
  ASSERT_GT(waiting, 0);
  EXPECT_EQ(tools_test::WaitForJob(kQueue, waiting), IPP_JSTATE_COMPLETED) << s->cupsd->ErrorLog();
  EXPECT_NE(s->cupsd->ErrorLog().find("kept by VexaPrintDaemon"), std::string::npos);

  const size_t from = LogLines().size();
  const int next = Print("two.pdf", "Beside an open login");
  ASSERT_GT(next, 0);
  ExpectStoredJob("Beside an open login", from, storedBefore);
  EXPECT_EQ(tools_test::WaitForJob(kQueue, next), IPP_JSTATE_COMPLETED) << s->cupsd->ErrorLog();

  // The first job still waits in its owner's outbox for the login.
  size_t kept = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(home + "/.local/state/VexaPrint/outbox", ignored))
    kept += entry.path().extension() == ".zip";
  EXPECT_EQ(kept, 1u) << tools_test::ReadFile(log);
  EXPECT_EQ(::waitpid(daemon, nullptr, WNOHANG), 0) << "its daemon still runs";
}

}  // namespace
