// The VexaPrintDaemon program itself: "/Service" in any letter case, the
// single instance per user, and the packages an earlier run left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <thread>

#include "host/DaemonEntry.h"
#include "platform/InstanceSocket.h"
#include "tests/diagnostics/ChildProcess.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/SystemLogCapture.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A home for the test user: runtime, data and temporary folders it owns.
class UserHome {
 public:
  explicit UserHome(const CTestAccount& user) {
    char pattern[] = "/tmp/vexa-daemon-XXXXXX";
    if (mkdtemp(pattern)) m_path = pattern;
    for (const char* sub : {"", "/run", "/data", "/tmp"}) {
      const fs::path dir = m_path.string() + sub;
      fs::create_directories(dir);
      chmod(dir.c_str(), 0700);
      if (chown(dir.c_str(), user.Uid(), user.Gid()) != 0) m_path.clear();
    }
  }
  ~UserHome() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

class DaemonProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an ordinary user";
    ASSERT_TRUE(m_user.IsMade());
    ASSERT_FALSE(m_home.Path().empty());
    ASSERT_TRUE(m_bin.IsMade());
    m_name = "vexa-daemon-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    for (pid_t pid : m_started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::vector<std::string> Environment() const {
    const std::string home = m_home.Path().string();
    return {"HOME=" + home,
            "XDG_RUNTIME_DIR=" + home + "/run",
            "XDG_DATA_HOME=" + home + "/data",
            "TMPDIR=" + home + "/tmp",
            "QT_QPA_PLATFORM=offscreen",
            "VEXA_DAEMON_NAME=" + m_name,
            "ASAN_OPTIONS=detect_leaks=0"};
  }

  // Starts the program as the test user and leaves it running; output, when
  // given, collects its standard output and error.
  pid_t Start(std::vector<std::string> args, const fs::path& output = {},
              const std::vector<std::string>& extraEnvironment = {}) {
    args.insert(args.begin(), Program());
    std::vector<std::string> env = Environment();
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    const pid_t pid = fork();
    if (pid == 0) {
      if (!output.empty()) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(125);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      if (setgroups(0, nullptr) != 0 || setgid(m_user.Gid()) != 0 || setuid(m_user.Uid()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (pid > 0) m_started.push_back(pid);
    return pid;
  }

  // Starts the program, waits until it runs (its instance socket exists)
  // and ends it with SIGTERM; its wait status, or -1 when it did not start
  // or end in time.
  int StartAndStop(std::vector<std::string> args, const fs::path& output = {},
                   const std::vector<std::string>& extraEnvironment = {}) {
    const pid_t pid = Start(std::move(args), output, extraEnvironment);
    if (pid <= 0) return -1;
    int status = -1;
    if (!WaitUntil([&] { return platform::InstanceSocket::Exists(EventName(), m_user.Uid()); }, 30000) ||
        kill(pid, SIGTERM) != 0 || !WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000))
      return -1;
    m_started.erase(std::find(m_started.begin(), m_started.end(), pid));
    return status;
  }

  ChildResult Run(std::vector<std::string> args) {
    ChildOptions options;
    options.args = {Program()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.environment = Environment();
    options.asUser = true;
    options.uid = m_user.Uid();
    options.gid = m_user.Gid();
    return RunChild(options, 30000);
  }

  bool Running(pid_t pid) const { return waitpid(pid, nullptr, WNOHANG) == 0; }
  std::string EventName() const { return "Global\\Qorvane自助文印系统客户端." + m_name; }
  fs::path PackageFolder() const {
    return m_home.Path() / "tmp" / ("vexa-packages." + std::to_string(m_user.Uid()));
  }

  // The program as the test user can reach it, wherever the build tree is.
  std::string Program() const { return m_bin.Path(VEXA_DAEMON_PROGRAM); }

  CTestAccount m_user{"daemon"};
  UserHome m_home{m_user};
  ReachableCopy m_bin{VEXA_DAEMON_PROGRAM};
  std::string m_name;
  std::vector<pid_t> m_started;
};

TEST_F(DaemonProgramTest, SecondStartSignalsTheFirstAndExits) {
  // An earlier run's packages, and a file beside them that is not one.
  fs::create_directories(PackageFolder());
  ASSERT_EQ(chmod(PackageFolder().c_str(), 0700), 0);
  ASSERT_EQ(chown(PackageFolder().c_str(), m_user.Uid(), m_user.Gid()), 0);
  for (const char* name : {"aB3dE6.tmp", "zz99zz.tmp", "keep.txt"}) {
    const fs::path file = PackageFolder() / name;
    std::ofstream(file, std::ios::binary) << std::string("PK\3\4", 4) << "archive";
    ASSERT_EQ(chown(file.c_str(), m_user.Uid(), m_user.Gid()), 0);
  }

  // "/Service" followed by more is no registration: the interface starts.
  const pid_t first = Start({"/Service", "now"});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return platform::InstanceSocket::Exists(EventName(), m_user.Uid()); }, 30000));
  EXPECT_TRUE(Running(first));
  // Cleared at start, before the pipe takes jobs.
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(PackageFolder() / "aB3dE6.tmp"); }, 30000));
  EXPECT_FALSE(fs::exists(PackageFolder() / "zz99zz.tmp"));
  EXPECT_TRUE(fs::exists(PackageFolder() / "keep.txt"));

  const ChildResult second = Run({});
  ASSERT_TRUE(second.started);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(ExitCode(second.status), 0);
  EXPECT_TRUE(Running(first));
  EXPECT_TRUE(platform::InstanceSocket::Exists(EventName(), m_user.Uid()));
}

TEST_F(DaemonProgramTest, ServiceSwitchFromAnOrdinaryUserExitsZeroWithoutTheInterface) {
  for (const char* form : {"/Service", "/SERVICE", "/sErViCe"}) {
    SCOPED_TRACE(form);
    const ChildResult r = Run({form});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(ExitCode(r.status), 0);
    EXPECT_FALSE(platform::InstanceSocket::Exists(EventName(), m_user.Uid()));
  }
}

TEST(DaemonEntry, ServiceSwitchInAnyCaseWritesTheUnitAndExitsZero) {
  if (geteuid() != 0) GTEST_SKIP() << "the unit is written as root";
  for (const char* form : {"/Service", "/SERVICE", "/service"}) {
    SCOPED_TRACE(form);
    char pattern[] = "/tmp/vexa-daemon-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    ChildOptions options;
    options.args = {VEXA_DAEMON_DRIVER, form};
    options.environment = {"VEXA_TEST_ROOT=" + root.string()};
    const ChildResult r = RunChild(options, 30000);
    EXPECT_EQ(ExitCode(r.status), 0);
    EXPECT_TRUE(fs::exists(root / "etc/systemd/system/VexaClient.service"));
    fs::remove_all(root);
  }
}

// The end of the session (SIGTERM), Ctrl+C and a closed terminal leave the
// way the window's own exit does: the program ends by itself and its
// settings file is written on the way out.
TEST_F(DaemonProgramTest, TheEndOfTheSessionSavesTheSettings) {
  const auto settingsFiles = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(m_home.Path()))
      if (e.is_regular_file() && e.path().extension() == ".config") found.push_back(e.path());
    return found;
  };
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    for (const fs::path& f : settingsFiles()) fs::remove(f);
    const pid_t pid = Start({});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return platform::InstanceSocket::Exists(EventName(), m_user.Uid()); }, 30000));
    EXPECT_TRUE(settingsFiles().empty()) << "nothing is written while it runs";
    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    ASSERT_TRUE(ended);
    m_started.erase(std::find(m_started.begin(), m_started.end(), pid));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself, status " << status;
    EXPECT_EQ(ExitCode(status), 0);
    const std::vector<fs::path> files = settingsFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("<Network"), std::string::npos) << text.substr(0, 200);
    EXPECT_FALSE(platform::InstanceSocket::Exists(EventName(), m_user.Uid()));
  }
}

// A damaged settings file is told once (the window's event log, or
// standard error without a window; the system log in both), put aside
// with its bytes, and the quit writes a new file instead of over it.
TEST_F(DaemonProgramTest, ADamagedSettingsFileIsToldOnceAndKeptAside) {
  const fs::path folder = m_home.Path() / "data" / "VexaPrint";
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), m_user.Uid(), m_user.Gid()), 0);
  const fs::path config = folder / "VexaPrintDaemon.config";
  const std::string damaged = "<configuration>\n\t<Network>\n\t\t<Ip>print.exa";
  struct Case {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string told;  // what the user reads
  } cases[] = {
      {"window", {}, {"VEXA_LOG_STDERR=1"}, "配置文件无法读取（文件已损坏或不完整），已另存为 " + config.string() + "."},
      {"headless", {"--headless"}, {}, "settings: " + config.string() + " is damaged or truncated; kept as "},
  };
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    {
      std::ofstream(config, std::ios::binary) << damaged;
    }
    ASSERT_EQ(chown(config.c_str(), m_user.Uid(), m_user.Gid()), 0);
    CSystemLogCapture log;
    ASSERT_TRUE(log.IsActive());
    ASSERT_TRUE(log.ShareWith(m_user.Uid()));
    std::vector<std::string> environment = c.environment;
    environment.push_back(log.EnvironmentEntry());
    environment.push_back("VEXA_MACHINE_CONFIG=");
    std::string outputs[2];
    for (std::string& text : outputs) {
      const fs::path output = m_home.Path() / "output.txt";
      fs::remove(output);
      // The notice is given before the loop runs, and the signal is held
      // until then.
      const int status = StartAndStop(c.args, output, environment);
      ASSERT_NE(status, -1);
      EXPECT_EQ(ExitCode(status), 0);
      std::ifstream in(output);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(count(outputs[0], c.told), 1u) << outputs[0];
    // The next start finds the file the quit wrote and says nothing.
    EXPECT_EQ(count(outputs[1], c.told), 0u) << outputs[1];
    EXPECT_EQ(count(log.Text(), " is damaged or truncated; kept as "), 1u) << log.Text();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".damaged") kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), damaged);
    std::ifstream written(config);
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(written)), {}).find("</configuration>"), std::string::npos);
    fs::remove(kept[0]);
  }
}

// The program reads the machine-wide file the variable names under the
// user's: a locked member leaves the user's file at quit.
TEST_F(DaemonProgramTest, TheMachineWideFileLiesUnderTheUsersOwn) {
  const fs::path folder = m_home.Path() / "data" / "VexaPrint";
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), m_user.Uid(), m_user.Gid()), 0);
  const fs::path config = folder / "VexaPrintDaemon.config";
  std::ofstream(config) << "<configuration><Network><Port>20035</Port><Timeout>7000</Timeout></Network></configuration>";
  ASSERT_EQ(chown(config.c_str(), m_user.Uid(), m_user.Gid()), 0);
  const fs::path machine = m_home.Path() / "machine.config";
  std::ofstream(machine) << "<configuration><Network><Port>10036</Port></Network>"
                            "<Lock><Network>Port</Network></Lock></configuration>";
  chmod(machine.c_str(), 0644);
  const int status = StartAndStop({"--headless"}, {}, {"VEXA_MACHINE_CONFIG=" + machine.string()});
  ASSERT_NE(status, -1);
  EXPECT_EQ(ExitCode(status), 0);
  std::ifstream in(config);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("<Port>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Timeout>7000</Timeout>"), std::string::npos) << text;
}

TEST_F(DaemonProgramTest, RootAndNobodyRunSystemModeOthersUserMode) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    uid_t uid;
    bool system;
  } cases[] = {{0, true}, {nobody->pw_uid, true}, {m_user.Uid(), false}};
  for (const Case& c : cases) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (c.uid != 0 && setuid(c.uid) != 0) _exit(3);
      _exit(host::IsSystemAccount() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(ExitCode(status), c.system ? 1 : 0) << c.uid;
  }
}

}  // namespace
