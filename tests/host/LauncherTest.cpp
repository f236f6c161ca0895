// The launcher against real accounts: users created for the test, a
// simulated seat session naming one, and the user-mode stand-in started by
// fork/exec as that user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "host/SessionLauncher.h"
#include "platform/InstanceSocket.h"
#include "tests/host/FakeServiceManager.h"
#include "tests/host/Squatter.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kLoginShell[] = "/bin/bash";

// One session at the seat; counts the launcher's polls, which each ask.
class FixedSession final : public platform::ISessionSource {
 public:
  FixedSession(platform::ActiveSession session, std::shared_ptr<std::atomic<int>> polls)
      : m_session(std::move(session)), m_polls(std::move(polls)) {}
  std::optional<platform::ActiveSession> ActiveSeatSession() override {
    ++*m_polls;
    return m_session;
  }

 private:
  platform::ActiveSession m_session;
  std::shared_ptr<std::atomic<int>> m_polls;
};

// What the launcher reported, in order.
struct Reports {
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
  size_t Containing(const std::string& what) {
    size_t n = 0;
    for (const std::string& line : Get()) n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
  }
};

// A scratch folder with the user-mode stand-in and a folder every account
// may note its starts in.
class LaunchScratch {
 public:
  LaunchScratch() {
    char pattern[] = "/tmp/vexa-launch-XXXXXX";
    if (!mkdtemp(pattern)) return;
    m_path = pattern;
    fs::permissions(m_path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(VEXA_USER_MODE_PROGRAM, Program());
    fs::create_directory(Out());
    fs::permissions(Out(), fs::perms::all);
    m_instance = "vexa-test-launch-" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
  }
  ~LaunchScratch() {
    for (pid_t pid : Starts()) kill(pid, SIGKILL);
    platform::ReapChildren();
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  fs::path Program() const { return m_path / "user_mode_program"; }
  fs::path Out() const { return m_path / "out"; }
  const fs::path& Path() const { return m_path; }
  const std::string& Instance() const { return m_instance; }

  std::vector<pid_t> Starts() const {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Out(), ec)) {
      const std::string name = entry.path().filename().string();
      const bool whole = name.find(".part") == std::string::npos;
      if (name.rfind("start.", 0) == 0 && whole) pids.push_back(static_cast<pid_t>(std::stol(name.substr(6))));
    }
    return pids;
  }

  host::LauncherOptions Options(uid_t uid, std::shared_ptr<std::atomic<int>> polls, Reports& reports) const {
    platform::ActiveSession session;
    session.uid = uid;
    session.environment = {"VEXA_TEST_INSTANCE=" + m_instance, "VEXA_TEST_OUT=" + Out().string(),
                           "ASAN_OPTIONS=detect_leaks=0"};
    host::LauncherOptions options;
    options.executable = Program().string();
    options.instanceName = m_instance;
    options.sessions = std::make_unique<FixedSession>(session, std::move(polls));
    options.report = [&reports](const std::string& line) {
      std::lock_guard<std::mutex> hold(reports.lock);
      reports.lines.push_back(line);
    };
    return options;
  }

 private:
  static inline int s_count = 0;
  fs::path m_path;
  std::string m_instance;
};

std::string LinkOf(pid_t pid, const char* what) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec).string();
}

}  // namespace

TEST(SessionLauncher, StartsTheUserProgramAsTheSeatUserAndAgainAfterItIsKilled) {
  CTestAccount account("launch", kLoginShell);
  ASSERT_TRUE(account.IsMade());
  LaunchScratch scratch;
  Reports reports;
  const auto polls = std::make_shared<std::atomic<int>>(0);
  host::LauncherOptions options = scratch.Options(account.Uid(), polls, reports);
  options.pollMs = 5000;
  host::CSessionLauncher launcher(std::move(options));
  const auto started = Clock::now();
  ASSERT_TRUE(launcher.Start());

  ASSERT_TRUE(WaitUntil([&] { return scratch.Starts().size() >= 1; }, 5000)) << "no start within 5000 ms";
  const auto first = Clock::now() - started;
  EXPECT_TRUE(platform::InstanceSocket::Exists(scratch.Instance(), account.Uid()));
  {
    std::ifstream note(scratch.Out() / ("start." + std::to_string(scratch.Starts()[0])));
    uid_t uid = 0;
    note >> uid;
    EXPECT_EQ(uid, account.Uid()) << "runs as the seat's user";
  }
  // While its socket exists, the next poll starts nothing.
  const int pollsSoFar = polls->load();
  ASSERT_TRUE(WaitUntil([&] { return polls->load() > pollsSoFar; }, 10000)) << "no poll after the start";
  EXPECT_EQ(scratch.Starts().size(), 1u);

  const pid_t firstPid = scratch.Starts()[0];
  ASSERT_EQ(kill(firstPid, SIGKILL), 0);
  const auto killed = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return scratch.Starts().size() >= 2; }, 5500))
      << "no new start within a poll after the kill";
  const auto again = Clock::now() - killed;
  launcher.Stop();
  std::printf("first start after %lld ms, restart after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(again).count()));
}

TEST(SessionLauncher, NobodyAtTheSeatStartsNothing) {
  class NoSession final : public platform::ISessionSource {
    std::optional<platform::ActiveSession> ActiveSeatSession() override { return std::nullopt; }
  };
  host::LauncherOptions options;
  options.executable = "/bin/false";
  options.instanceName = "vexa-test-nobody";
  options.sessions = std::make_unique<NoSession>();
  host::CSessionLauncher launcher(std::move(options));
  EXPECT_EQ(launcher.PollOnce(), 0);
}

// Root at the seat would get a root copy of the program, whose system mode
// starts a launcher of its own; a system account or one without a login
// shell is no person's session.
TEST(SessionLauncher, NeverStartsTheProgramForRootOrAnAccountNobodyLogsInWith) {
  CTestAccount noShell("noshell");  // nologin
  CTestAccount falseShell("false", "/bin/false");
  ASSERT_TRUE(noShell.IsMade() && falseShell.IsMade());
  const passwd* daemonUser = getpwnam("daemon");
  const passwd* nobody = getpwnam("nobody");
  ASSERT_TRUE(daemonUser && nobody);
  struct Case {
    const char* what;
    uid_t uid;
  } cases[] = {
      {"root", 0},
      {"a system account (daemon)", daemonUser->pw_uid},
      {"nobody, above the login range", nobody->pw_uid},
      {"a login-range account with nologin", noShell.Uid()},
      {"a login-range account with false", falseShell.Uid()},
      {"a uid without an account", 59999},
  };
  for (const Case& c : cases) {
    LaunchScratch scratch;
    Reports reports;
    host::CSessionLauncher launcher(scratch.Options(c.uid, std::make_shared<std::atomic<int>>(0), reports));
    // PollOnce forks nothing when it returns 0: no start can come later.
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(launcher.PollOnce(), 0) << c.what;
    EXPECT_TRUE(scratch.Starts().empty()) << c.what;
    EXPECT_EQ(reports.Containing("not starting the program for uid " + std::to_string(c.uid) + " "), 1u)
        << c.what << ": reported once, not at every poll";
  }
}

TEST(SessionLauncher, LoginRangeAndShellsComeFromTheSystemsFiles) {
  LaunchScratch scratch;
  const fs::path defs = scratch.Path() / "login.defs";
  const fs::path shells = scratch.Path() / "shells";
  std::ofstream(defs) << "# comment\nUID_MIN\t\t 2000\nUID_MAX 3000\n";
  std::ofstream(shells) << "# /etc/shells\n/bin/sh\n/usr/bin/zsh\n";
  const platform::LoginAccounts accounts(defs.string(), shells.string());
  struct Case {
    uid_t uid;
    const char* shell;
    platform::AccountKind expected;
  } cases[] = {
      {1999, "/bin/sh", platform::AccountKind::kSystem},
      {2000, "/bin/sh", platform::AccountKind::kLogin},
      {3000, "/usr/bin/zsh", platform::AccountKind::kLogin},
      {3001, "/bin/sh", platform::AccountKind::kSystem},
      {2500, "", platform::AccountKind::kLogin},
      {2500, "/bin/bash", platform::AccountKind::kNoLoginShell},
      {2500, "/usr/sbin/nologin", platform::AccountKind::kNoLoginShell},
      {0, "/bin/sh", platform::AccountKind::kRoot},
  };
  for (const Case& c : cases) EXPECT_EQ(accounts.ClassifyEntry(c.uid, c.shell), c.expected) << c.uid << " " << c.shell;
  const platform::LoginAccounts defaults((scratch.Path() / "absent").string(), (scratch.Path() / "absent").string());
  EXPECT_EQ(defaults.UidMin(), 1000u);
  EXPECT_EQ(defaults.UidMax(), 60000u);
}

// Another account listening on a user's instance address once made the
// launcher start a new copy of the user's program at every poll.
TEST(SessionLauncher, SquattedInstanceAddressIsReportedOnceAndStartsNothing) {
  CTestAccount user("sqv", kLoginShell);
  CTestAccount other("sqs", kLoginShell);
  ASSERT_TRUE(user.IsMade() && other.IsMade());
  for (const bool full : {false, true}) {
    LaunchScratch scratch;
    CSquatter squatter(other, platform::InstanceSocket::AddressName(scratch.Instance(), user.Uid()), full);
    ASSERT_TRUE(squatter.IsListening());
    Reports reports;
    host::CSessionLauncher launcher(scratch.Options(user.Uid(), std::make_shared<std::atomic<int>>(0), reports));
    for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(launcher.PollOnce(), 0) << (full ? "full backlog" : "accepting");
    EXPECT_TRUE(scratch.Starts().empty());
    const std::string named = "held by uid " + std::to_string(other.Uid());
    EXPECT_EQ(reports.Containing(named), 1u) << (full ? "full backlog" : "accepting") << ": one report naming "
                                             << other.Uid() << "; got " << ::testing::PrintToString(reports.Get());
  }
}

// A listener that never accepts once held the launcher (and the user's own
// program at start) in a blocking connect.
TEST(SessionLauncher, ChecksOfAnAddressThatNeverAcceptsEndWithinTheirDeadline) {
  CTestAccount user("blv", kLoginShell);
  CTestAccount other("bls", kLoginShell);
  ASSERT_TRUE(user.IsMade() && other.IsMade());
  LaunchScratch scratch;
  CSquatter squatter(other, platform::InstanceSocket::AddressName(scratch.Instance(), user.Uid()), true);
  ASSERT_TRUE(squatter.IsListening());
  const auto limit = std::chrono::milliseconds(platform::InstanceSocket::kCheckDeadlineMs + 1000);
  auto start = Clock::now();
  const platform::InstanceSocket::Probe probe = platform::InstanceSocket::Check(scratch.Instance(), user.Uid());
  const auto checked = Clock::now() - start;
  EXPECT_LT(checked, limit);
  std::printf("check of an address that never accepts: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(checked).count()));
  EXPECT_EQ(probe.state, platform::InstanceSocket::Probe::State::kSquatted);
  EXPECT_EQ(probe.listenerUid, static_cast<long>(other.Uid()));
  start = Clock::now();
  EXPECT_FALSE(platform::InstanceSocket::Exists(scratch.Instance(), user.Uid()));
  EXPECT_FALSE(platform::InstanceSocket::Signal(scratch.Instance(), user.Uid()));
  EXPECT_LT(Clock::now() - start, 2 * limit);
}

// A program that never comes up (here one that exits at once) costs one
// start, then waits out a back-off, instead of a start at every poll.
TEST(SessionLauncher, AProgramThatNeverComesUpIsStartedABoundedNumberOfTimes) {
  CTestAccount account("fail", kLoginShell);
  ASSERT_TRUE(account.IsMade());
  LaunchScratch scratch;
  Reports reports;
  host::LauncherOptions options = scratch.Options(account.Uid(), std::make_shared<std::atomic<int>>(0), reports);
  options.executable = "/bin/true";
  options.startWaitMs = 200;
  host::CSessionLauncher launcher(std::move(options));
  int starts = 0;
  for (int poll = 0; poll < 30; ++poll) {
    starts += launcher.PollOnce() > 0 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(reports.Containing("did not bring its instance up; the next start waits 10 s"), 1u)
      << ::testing::PrintToString(reports.Get());
}

// Where systemd runs, the program is put in a scope of its own in the
// user's slice before it runs; here a stand-in manager on a private bus
// answers, so the call is checked, not the cgroup (no systemd in the test).
TEST(SessionLauncher, TheProgramRunsInItsOwnScopeWithItsOwnOutput) {
  CTestAccount account("scope", kLoginShell);
  ASSERT_TRUE(account.IsMade());
  LaunchScratch scratch;
  CFakeServiceManager manager(scratch.Path());
  ASSERT_TRUE(manager.IsRunning());
  Reports reports;
  host::LauncherOptions options = scratch.Options(account.Uid(), std::make_shared<std::atomic<int>>(0), reports);
  options.scopes = platform::MakeSystemdScopeStarter(manager.Address());
  host::CSessionLauncher launcher(std::move(options));

  const pid_t pid = launcher.PollOnce();
  ASSERT_GT(pid, 0) << ::testing::PrintToString(reports.Get());
  ASSERT_EQ(scratch.Starts(), std::vector<pid_t>{pid});
  const std::vector<ScopeCall> calls = manager.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string uid = std::to_string(account.Uid());
  EXPECT_EQ(calls[0].name, "vexa-client-" + uid + "-" + std::to_string(pid) + ".scope");
  EXPECT_EQ(calls[0].mode, "fail");
  EXPECT_EQ(calls[0].slice, "user-" + uid + ".slice");
  EXPECT_EQ(calls[0].pids, std::vector<uint32_t>{static_cast<uint32_t>(pid)});
  EXPECT_NE(calls[0].exeAtCall, scratch.Program().string()) << "the program ran before it was placed";
  // Its own output: not the service's descriptors (the journal's streams
  // where journald runs, /dev/null here).
  for (const char* fd : {"fd/1", "fd/2"}) {
    EXPECT_NE(LinkOf(pid, fd), LinkOf(getpid(), fd)) << fd;
    const std::string target = LinkOf(pid, fd);
    EXPECT_TRUE(target == "/dev/null" || target.rfind("socket:", 0) == 0) << fd << " " << target;
  }
  EXPECT_EQ(LinkOf(pid, "fd/0"), "/dev/null");

  // A scope the manager cannot make: the held program never runs.
  kill(pid, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !platform::InstanceSocket::Exists(scratch.Instance(), account.Uid()); }));
  manager.SetJobResult("failed");
  EXPECT_EQ(launcher.PollOnce(), -1);
  ASSERT_EQ(manager.Calls().size(), 2u);
  // The held program is gone before it could start.
  const pid_t refused = static_cast<pid_t>(manager.Calls()[1].pids.at(0));
  EXPECT_TRUE(WaitUntil([&] { return kill(refused, 0) != 0; }));
  EXPECT_EQ(scratch.Starts().size(), 1u);
  EXPECT_EQ(reports.Containing("no scope of its own (the scope's start job ended: failed)"), 1u)
      << ::testing::PrintToString(reports.Get());
}

// A service manager that never answers: the launcher waits on the stop
// event too, so the service still stops at once, and the held program
// never runs.
TEST(SessionLauncher, StopEndsAWaitForAScopeThatNeverComes) {
  CTestAccount account("hang", kLoginShell);
  ASSERT_TRUE(account.IsMade());
  LaunchScratch scratch;
  CFakeServiceManager manager(scratch.Path());
  ASSERT_TRUE(manager.IsRunning());
  manager.SetJobResult("");
  Reports reports;
  host::LauncherOptions options = scratch.Options(account.Uid(), std::make_shared<std::atomic<int>>(0), reports);
  options.scopes = platform::MakeSystemdScopeStarter(manager.Address());
  options.scopeWaitMs = 60000;
  host::CSessionLauncher launcher(std::move(options));
  ASSERT_TRUE(launcher.Start());
  ASSERT_TRUE(WaitUntil([&] { return manager.Calls().size() == 1; }));
  const pid_t held = static_cast<pid_t>(manager.Calls()[0].pids.at(0));
  const auto asked = Clock::now();
  launcher.Stop();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  EXPECT_NE(kill(held, 0), 0) << "the held program is gone";
  EXPECT_TRUE(scratch.Starts().empty());
}
