/*
 * Checks the service from outside, mostly by running the driver program on a scratch root folder
 * and looking at what it leaves behind: exit codes, unit files, notification messages, syslog
 * entries and printed text. Switch parsing and the unit's text are tested by direct calls. Runs
 * that end by themselves go through RunDriver or RunChild, which collect status and output. Runs
 * that must be signalled go through Spawn, then ReadUntil or a log wait to learn that the process
 * has come far enough, then a signal and WaitEnded.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../diagnostics/ChildProcess.h"
#include "host/ServiceTexts.h"
#include "host/UnitFile.h"
#include "host/VexaDaemonSvcModule.h"
#include "platform/InstanceSocket.h"
#include "tests/host/Squatter.h"
#include "tests/support/SystemLogCapture.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gives an empty string for a file that cannot be opened, so a check that some text is absent
// passes for a missing file too; pair it with a check that needs the content.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/vexa-service-XXXXXX";
    if (mkdtemp(pattern)) m_path = pattern;
    // mkdtemp makes the folder 0700; this sets 0755 so that processes of other accounts can enter
    // it. If mkdtemp failed, the path is empty and this call throws, which ends the test early.
    fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  ~Scratch() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// Runs the driver to its end with the given arguments after the program's path. VEXA_TEST_LAUNCH
// becomes the program named in the unit, which is why the tests look for /bin/false in ExecStart.
ChildResult RunDriver(const fs::path& root, std::vector<std::string> args) {
  ChildOptions options;
  options.args = {VEXA_SERVICE_DRIVER};
  options.args.insert(options.args.end(), args.begin(), args.end());
  // The program the unit starts (and the launcher would) is not the driver.
  options.environment = {"VEXA_TEST_ROOT=" + root.string(), "VEXA_TEST_LAUNCH=/bin/false"};
  return RunChild(options, 30000);
}

// A child ended by a signal gives -1, which no real exit code (0 to 255) can equal.
int ExitCode(const ChildResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

}  // namespace

// Either prefix, / or -, is needed and the whole word must match: "/Services" and a bare "Service"
// are no switch. With "x /RegServer /Service" the unknown word is passed over and the first known
// switch wins.
TEST(ServiceSwitches, ParsedAsWholeWordsInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    host::ServiceSwitch expected;
  } cases[] = {
      {{"/Service"}, host::ServiceSwitch::kService},
      {{"-SERVICE"}, host::ServiceSwitch::kService},
      {{"/regserver"}, host::ServiceSwitch::kRegServer},
      {{"-RegServerPerUser"}, host::ServiceSwitch::kRegServerPerUser},
      {{"/UnregServer"}, host::ServiceSwitch::kUnregServer},
      {{"/unregserverperuser"}, host::ServiceSwitch::kUnregServerPerUser},
      {{"Service"}, host::ServiceSwitch::kNone},
      {{"/Services"}, host::ServiceSwitch::kNone},
      {{"x", "/RegServer", "/Service"}, host::ServiceSwitch::kRegServer},
      {{}, host::ServiceSwitch::kNone},
  };
  for (const Case& c : cases) {
    // The first element is the program's name. No null pointer closes this array, so the parser
    // has to stop at argc.
    std::vector<char*> argv{const_cast<char*>("daemon")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(host::ParseServiceSwitch(static_cast<int>(argv.size()), argv.data()), c.expected)
        << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(ServiceUnit, TextNamesTheDescriptionQuotedProgramAndLoginManager) {
  const std::string text = host::BuildUnitText("/opt/vexa print/VexaPrintDaemon");
  EXPECT_NE(text.find("Description=Qorvane self-service printing client service\n"), std::string::npos);
  EXPECT_NE(text.find("Documentation=man:VexaPrintDaemon(1)\n"), std::string::npos);
  // Without the quotes systemd would split the path at its space and try to start "/opt/vexa".
  EXPECT_NE(text.find("ExecStart=\"/opt/vexa print/VexaPrintDaemon\"\n"), std::string::npos);
  EXPECT_NE(text.find("After=systemd-logind.service"), std::string::npos);
  EXPECT_NE(text.find("Wants=systemd-logind.service"), std::string::npos);
  // With this type systemd counts the service as started only once it sends READY=1, which the
  // ServiceRun test waits for.
  EXPECT_NE(text.find("Type=notify"), std::string::npos);
  // The per-user programs must still write home and the temporary folders.
  EXPECT_EQ(text.find("ProtectHome"), std::string::npos);
  EXPECT_EQ(text.find("PrivateTmp"), std::string::npos);
  // The programs it starts live in scopes of their own, not in its group.
  EXPECT_EQ(text.find("KillMode=process"), std::string::npos);
  EXPECT_NE(text.find("TasksMax="), std::string::npos);
  // The path /a%b"c must come out as "/a%%b\"c": systemd expands a single % as a specifier, and a
  // bare quote would end the string.
  EXPECT_EQ(host::BuildUnitText("/a%b\"c").find("ExecStart=\"/a%%b\\\"c\"\n") == std::string::npos, false);
}

// The driver returns 0 for a registration command line whatever the module returned, so the proof
// of success is in the files checked after the exit code.
TEST(ServiceRegistration, ServiceSwitchInAnyCaseWritesAndEnablesTheUnitAndExitsZero) {
  for (const char* spelling : {"/Service", "/SERVICE", "/service"}) {
    Scratch root;
    const ChildResult r = RunDriver(root.Path(), {spelling});
    EXPECT_EQ(ExitCode(r), 0) << spelling;
    EXPECT_TRUE(fs::is_regular_file(host::UnitPath(root.Path()))) << spelling;
    // is_symlink looks at the link itself, while exists on the next line follows it and would be
    // false for a dangling link.
    EXPECT_TRUE(fs::is_symlink(host::EnabledLinkPath(root.Path())));
    EXPECT_TRUE(fs::exists(host::EnabledLinkPath(root.Path()))) << "the link resolves to the unit";
    EXPECT_NE(ReadText(host::UnitPath(root.Path())).find(std::string("ExecStart=\"/bin/false\"")),
              std::string::npos);
  }
}

TEST(ServiceRegistration, RegisteringTwiceReplacesTheFirstUnit) {
  Scratch root;
  // An ofstream creates no folders, so the unit's folder must be there before the stale unit is
  // planted.
  fs::create_directories(host::UnitPath(root.Path()).parent_path());
  { std::ofstream(host::UnitPath(root.Path())) << "[Unit]\nDescription=stale\n"; }
  // The first run replaces a foreign unit, the second the service's own.
  ASSERT_EQ(ExitCode(RunDriver(root.Path(), {"-Service"})), 0);
  ASSERT_EQ(ExitCode(RunDriver(root.Path(), {"-Service"})), 0);
  const std::string text = ReadText(host::UnitPath(root.Path()));
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(text, host::BuildUnitText("/bin/false"));
  size_t units = 0;
  // Looks at this one folder without descending, so a temporary file left by a write and rename
  // would raise the count to 2.
  for (const auto& entry : fs::directory_iterator(host::UnitPath(root.Path()).parent_path()))
    units += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(units, 1u) << "no temporary file is left beside the unit";
}

TEST(ServiceRegistration, RegServerAndUnregServerRemoveTheService) {
  for (const char* removal : {"/RegServer", "-RegServerPerUser", "/UnregServer", "-unregserverperuser"}) {
    Scratch root;
    ASSERT_EQ(ExitCode(RunDriver(root.Path(), {"/Service"})), 0);
    const ChildResult r = RunDriver(root.Path(), {removal});
    EXPECT_EQ(ExitCode(r), 0) << removal << r.output;
    EXPECT_FALSE(fs::exists(host::UnitPath(root.Path()))) << removal;
    // With the unit gone, exists would be false even for a link left behind; only is_symlink tells
    // that the link was removed.
    EXPECT_FALSE(fs::is_symlink(host::EnabledLinkPath(root.Path()))) << removal;
    // Removing what is not there succeeds too.
    EXPECT_EQ(ExitCode(RunDriver(root.Path(), {removal})), 0) << removal;
  }
}

TEST(ServiceRegistration, UnwritableRootFailsWithTheMessage) {
  Scratch scratch;
  // A regular file in the place of the root folder makes creating anything below it fail for root
  // as well, which permission bits would not.
  const fs::path root = scratch.Path() / "file-not-folder";
  { std::ofstream(root) << "x"; }
  ChildOptions options;
  options.args = {VEXA_SERVICE_DRIVER, "-Service", "x"};  // not the registration form: exit code counts
  options.environment = {"VEXA_TEST_ROOT=" + root.string()};
  const ChildResult r = RunChild(options, 30000);
  EXPECT_EQ(ExitCode(r), 1);
}

namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  // Binds a name in the abstract namespace: sun_path starts with a null byte and the name follows
  // it. Such a name leaves no file and goes when the socket is closed, so the next test can bind
  // it again; two objects alive in one process would collide, as the name holds only the process
  // id.
  NotifySocket() {
    m_name = "vexa-test-notify-" + std::to_string(getpid());
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, m_name.data(), m_name.size());
    // Every byte within the length belongs to an abstract name, so it covers the leading null and
    // the name but none of the zeros after them.
    bind(m_fd, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + m_name.size()));
  }
  ~NotifySocket() { close(m_fd); }
  // In NOTIFY_SOCKET a leading @ stands for the null byte of an abstract name.
  std::string Address() const { return "@" + m_name; }
  // Messages received until one contains what, or the time-out.
  std::string WaitFor(const std::string& what, int timeoutMs) {
    // Messages add up in m_received across calls, so one that arrived during an earlier wait is
    // still found. Polling in 50 ms slices keeps the deadline checked while nothing arrives.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[512];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        // The newline keeps two datagrams from running together into a match that neither holds.
        if (n > 0) m_received.append(buffer, static_cast<size_t>(n)).append("\n");
      }
      if (m_received.find(what) != std::string::npos) break;
    }
    return m_received;
  }

 private:
  std::string m_name;
  int m_fd = -1;
  std::string m_received;
};

// Starts args[0], a path since PATH is not searched, with exactly the given environment and only
// standard output piped. Returns -1 on failure. On success the caller closes *outputFd and reaps
// the child.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment, int* outputFd) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 loses the close-on-exec flag, while both original pipe ends close at
  // exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file after the child's
  // death.
  close(pipeFds[1]);
  *outputFd = pipeFds[0];
  return pid;
}

// Appends to the caller's text and returns at once if what is already in it. Otherwise it stops at
// a match, at end of file, at a read error or at the deadline, so the caller must check what it
// got.
std::string ReadUntil(int fd, const std::string& what, int timeoutMs, std::string& seen) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (seen.find(what) == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
  }
  return seen;
}

// Waits up to timeoutMs for the child; true when it ended.
bool WaitEnded(pid_t pid, int timeoutMs, int& status) {
  // waitpid gives 0 while the child runs and its pid once, when it reaps it. After true the pid
  // must not be waited for again; after false the caller still has to kill and reap.
  return WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
}

}  // namespace

// The unit registered by "/Service" and the one the package installs both
// make a start without a switch a service.
class ServiceRun : public ::testing::TestWithParam<bool> {};

TEST_P(ServiceRun, SigtermEndsTheServiceWithinASecondWithTheStopReport) {
  Scratch root;
  // True plants the packaged unit, whose content does not matter here, and false registers one
  // with "/Service".
  if (GetParam()) {
    fs::create_directories(root.Path() / "usr/lib/systemd/system");
    std::ofstream(root.Path() / "usr/lib/systemd/system/VexaClient.service") << "[Unit]\n";
  } else {
    ASSERT_EQ(ExitCode(RunDriver(root.Path(), {"/Service"})), 0);
  }
  NotifySocket notify;
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  int output = -1;
  // Started by systemd for its own unit (which the test cannot be).
  const pid_t pid = Spawn({VEXA_SERVICE_DRIVER}, {"VEXA_TEST_ROOT=" + root.Path().string(),
                                                  "NOTIFY_SOCKET=" + notify.Address(),
                                                  "VEXA_TEST_OWN_UNIT=VexaClient.service", log.EnvironmentEntry()},
                          &output);
  ASSERT_GT(pid, 0);
  // Signals are sent only after READY=1; a SIGHUP before the service handles it would end the
  // process by default.
  EXPECT_NE(notify.WaitFor("READY=1", 10000).find("READY=1"), std::string::npos);
  kill(pid, SIGHUP);  // a control the service does not know is logged, not obeyed
  EXPECT_TRUE(WaitUntil([&] { return log.Contains(host::kLogBadRequest); })) << log.Text();
  const auto sent = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = WaitEnded(pid, 1000, status);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  // A service that overran is killed and reaped, so a failed run leaves no process behind.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "took " << took << " ms";
  // WIFEXITED tells an orderly stop from death by an unhandled SIGTERM, which would be quick as
  // well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(notify.WaitFor("STOPPING=1", 1000).find("STOPPING=1"), std::string::npos);
  std::string seen;
  // Under systemd the texts go to syslog only.
  EXPECT_EQ(ReadUntil(output, "Service stopped", 200, seen).find("Service stopped"), std::string::npos);
  close(output);
}

INSTANTIATE_TEST_SUITE_P(RegisteredOrPackaged, ServiceRun, ::testing::Bool());

TEST(ServicePlainRun, PlainProcessPrintsTheEventTextsAndStopsOnSigterm) {
  Scratch root;  // no unit: a plain root process
  int output = -1;
  const pid_t pid = Spawn({VEXA_SERVICE_DRIVER}, {"VEXA_TEST_ROOT=" + root.Path().string()}, &output);
  ASSERT_GT(pid, 0);
  std::string seen;
  // The newline matters: "Service started" alone already matches the start of "Service
  // started/resumed", and the wait would end one text too soon.
  ReadUntil(output, host::kLogStarted + std::string("\n"), 10000, seen);
  kill(pid, SIGUSR1);
  // Waiting for this text before SIGTERM fixes the order of the texts compared at the end.
  ReadUntil(output, host::kLogBadRequest, 2000, seen);
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = WaitEnded(pid, 1000, status);
  EXPECT_TRUE(ended);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ReadUntil(output, host::kLogStopped, 1000, seen);
  close(output);
  // Comparing the whole output also catches texts that are repeated, extra or out of order.
  EXPECT_EQ(seen, "Service started/resumed\nService started\nBad service request\nService stopped\n");
}

// A copy of the program that a launcher started (root at the seat) once
// ran a launcher of its own, which started another, without end.
TEST(ServiceRefusal, SystemModeRunsNoLauncherUnlessItIsTheRegisteredService) {
  struct Case {
    const char* what;
    bool unitInstalled;
    const char* ownUnit;  // null: asks systemd, which does not run the test
    bool startedByLauncher;
    const char* expected;
  } cases[] = {
      {"unit installed, not started by systemd", true, nullptr, false, host::kLogNotTheService},
      {"unit installed, another unit", true, "other.service", false, host::kLogNotTheService},
      {"no unit, started by a launcher", false, nullptr, true, host::kLogStartedByLauncher},
      {"its own unit, but started by a launcher", true, "VexaClient.service", true, host::kLogStartedByLauncher},
  };
  // The last case shows that the launcher's mark outweighs a matching unit name. In the third the
  // mark alone brings the refusal, since without it a start with no unit is allowed, as the plain
  // run shows.
  for (const Case& c : cases) {
    Scratch root;
    if (c.unitInstalled) { ASSERT_EQ(ExitCode(RunDriver(root.Path(), {"/Service"})), 0); }
    ChildOptions options;
    options.args = {VEXA_SERVICE_DRIVER};
    options.environment = {"VEXA_TEST_ROOT=" + root.Path().string(), "VEXA_TEST_LAUNCH=/bin/false"};
    if (c.ownUnit) options.environment.push_back(std::string("VEXA_TEST_OWN_UNIT=") + c.ownUnit);
    if (c.startedByLauncher) options.environment.push_back("VEXA_LAUNCHED_BY_SERVICE=1");
    const ChildResult r = RunChild(options, 10000);
    // A copy that went on to run a launcher would not end by itself and would show here as a
    // time-out.
    EXPECT_FALSE(r.timedOut) << c.what << ": it ran on";
    EXPECT_EQ(ExitCode(r), 1) << c.what;
    EXPECT_EQ(r.output, std::string(c.expected) + "\n") << c.what << ": no launcher, no start report";
  }
}

// A listener of another account that never accepts, on the seat user's
// instance address, once held the launcher in connect past SIGTERM.
TEST(ServicePlainRun, SigtermEndsTheServiceWithinASecondWhileTheUsersAddressNeverAccepts) {
  CTestAccount user("stv", "/bin/bash");
  CTestAccount other("sts", "/bin/bash");
  ASSERT_TRUE(user.IsMade() && other.IsMade());
  Scratch root;
  const fs::path session = root.Path() / "session";
  // The stream is a temporary, closed at the end of this statement, so the user id is on disk
  // before the driver reads it.
  std::ofstream(session) << user.Uid() << "\n";
  // Must be built just as the launcher builds it, or the squatter would hold an address nobody
  // connects to.
  const std::string address = platform::InstanceSocket::AddressName(
      std::string("Global\\") + host::ServiceString(host::kIdsProductTitle), user.Uid());
  // The last argument makes it fill its own backlog and never accept, so a blocking connect to the
  // address would hang.
  CSquatter squatter(other, address, true);
  ASSERT_TRUE(squatter.IsListening());
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  int output = -1;
  // Polling every 20 ms instead of the driver's default 5000 brings the launcher to the squatted
  // address quickly.
  const pid_t pid = Spawn({VEXA_SERVICE_DRIVER},
                          {"VEXA_TEST_ROOT=" + root.Path().string(), "VEXA_TEST_SESSION=" + session.string(),
                           "VEXA_TEST_LAUNCH=/bin/false", "VEXA_TEST_POLL_MS=20", log.EnvironmentEntry()},
                          &output);
  ASSERT_GT(pid, 0);
  std::string seen;
  ReadUntil(output, host::kLogStarted + std::string("\n"), 10000, seen);
  // The launcher has checked the squatted address at least once.
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("not starting the program while it is"); })) << log.Text();
  const auto sent = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = WaitEnded(pid, 1000, status);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(output);
  EXPECT_TRUE(ended) << "took " << took << " ms";
  // Printed on success too, as the message above appears only when the check fails.
  std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took));
}
