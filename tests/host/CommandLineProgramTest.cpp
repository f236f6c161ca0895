// The built program's --help, --version and refused options: as root, as an
// ordinary account with and without a display, they answer and exit
// without a trace: no service started or unit written, no instance socket,
// no file in the user's folders or beside the program, no crash dump.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/InstanceSocket.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReachableCopy.h"

namespace fs = std::filesystem;

namespace {

// Every file below a folder, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

class CommandLineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as root and as a test account";
    ASSERT_TRUE(m_user.IsMade());
    ASSERT_TRUE(m_bin.IsMade());
    char pattern[] = "/tmp/vexa-cli-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_home = pattern;
    for (const char* sub : {"", "/run", "/data", "/tmp"}) {
      const fs::path dir = m_home.string() + sub;
      fs::create_directories(dir);
      ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
      ASSERT_EQ(chown(dir.c_str(), m_user.Uid(), m_user.Gid()), 0);
    }
    m_name = "vexa-cli-test-" + std::to_string(getpid());
    m_unitBefore = fs::exists("/etc/systemd/system/VexaClient.service");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!m_home.empty()) fs::remove_all(m_home, ignored);
  }

  std::vector<std::string> Environment(bool display) const {
    const std::string home = m_home.string();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home,
                                    "XDG_RUNTIME_DIR=" + home + "/run",
                                    "XDG_DATA_HOME=" + home + "/data",
                                    "TMPDIR=" + home + "/tmp",
                                    "VEXA_DAEMON_NAME=" + m_name,
                                    "ASAN_OPTIONS=detect_leaks=0"};
    if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
  }

  // Nothing of a run is left: the folders hold what they held, no
  // instance listens, no unit was written.
  void ExpectNoTrace(uid_t uid) const {
    EXPECT_TRUE(FilesBelow(m_home).empty()) << "left in the user's folders: " << FilesBelow(m_home).front();
    const std::vector<std::string> beside = FilesBelow(fs::path(Program()).parent_path());
    EXPECT_EQ(beside, std::vector<std::string>{"VexaPrintDaemon"}) << "beside the program: " << beside.back();
    EXPECT_FALSE(platform::InstanceSocket::Exists("Global\\Qorvane自助文印系统客户端." + m_name, uid));
    EXPECT_EQ(fs::exists("/etc/systemd/system/VexaClient.service"), m_unitBefore);
  }

  std::string Program() const { return m_bin.Path(VEXA_DAEMON_PROGRAM); }
  // Root, or the test account. A program that ignored the line would run
  // on: the limit ends it.
  ProgramOptions As(bool root) const {
    ProgramOptions options;
    options.limitMs = 10000;
    options.asUser = !root;
    options.uid = m_user.Uid();
    options.gid = m_user.Gid();
    return options;
  }

  CTestAccount m_user{"cli"};
  ReachableCopy m_bin{VEXA_DAEMON_PROGRAM};
  fs::path m_home;
  std::string m_name;
  bool m_unitBefore = false;
};

TEST_F(CommandLineProgramTest, HelpAndVersionAnswerAndExitZeroWithoutATrace) {
  struct Account {
    const char* what;
    bool root;
    bool display;
  } accounts[] = {{"root", true, false}, {"user with a display", false, true}, {"user without a display", false, false}};
  struct Ask {
    std::vector<std::string> args;
    const char* expect;
    bool asRoot;  // the service's switches go to root through the driver only
  } asks[] = {
      {{"--help"}, "Usage: VexaPrintDaemon [--headless]", true},
      {{"--version"}, "VexaPrintDaemon (VexaPrint) ", true},
      {{"--headless", "--help"}, "Usage: VexaPrintDaemon", true},
      {{"/Service", "--help"}, "Usage: VexaPrintDaemon", false},
      {{"-UnregServer", "--version"}, "VexaPrintDaemon (VexaPrint) ", false},
  };
  for (const Account& account : accounts) {
    for (const Ask& ask : asks) {
      if (account.root && !ask.asRoot) continue;
      SCOPED_TRACE(std::string(account.what) + ": " + ask.args.front() + (ask.args.size() > 1 ? " ..." : ""));
      std::vector<std::string> args = {Program()};
      args.insert(args.end(), ask.args.begin(), ask.args.end());
      const uid_t uid = account.root ? 0 : m_user.Uid();
      const ProgramRun r = RunProgram(args, Environment(account.display), As(account.root));
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out.rfind(ask.expect, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
      ExpectNoTrace(uid);
    }
  }
}

TEST_F(CommandLineProgramTest, UnknownOptionsExitTwoWithTheUsageLine) {
  for (const bool root : {true, false}) {
    for (const char* option : {"--bogus", "-x", "--headles"}) {
      SCOPED_TRACE(std::string(root ? "root " : "user ") + option);
      const uid_t uid = root ? 0 : m_user.Uid();
      const ProgramRun r = RunProgram({Program(), option}, Environment(false), As(root));
      EXPECT_EQ(r.exit, 2) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(std::string("VexaPrintDaemon: unrecognized option '") + option + "'"), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("\nUsage: VexaPrintDaemon ["), std::string::npos) << r.err;
      ExpectNoTrace(uid);
    }
  }
  // Root does not run the tray program, with or without a window.
  const ProgramRun r = RunProgram({Program(), "--headless"}, Environment(false), As(true));
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_NE(r.err.find("Usage: VexaPrintDaemon"), std::string::npos) << r.err;
  ExpectNoTrace(0);
}

TEST_F(CommandLineProgramTest, HelpThatCannotBeWrittenIsAFailure) {
  ProgramOptions options = As(false);
  options.stdoutFull = true;
  const ProgramRun r = RunProgram({Program(), "--help"}, Environment(false), options);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
  ExpectNoTrace(m_user.Uid());
}

// The service's switches beside --help or --version touch no unit: the
// scratch root's unit stays, none is written where there was none. (The
// driver, not the program: a root program that did act on a switch would
// change this machine's service.)
TEST(CommandLineDriver, SwitchesBesideHelpLeaveTheUnitAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "the unit is written as root";
  char pattern[] = "/tmp/vexa-cli-root-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path unit = root / "etc/systemd/system/VexaClient.service";
  const std::vector<std::string> env = {"VEXA_TEST_ROOT=" + root.string(), "ASAN_OPTIONS=detect_leaks=0"};

  ProgramRun r = RunProgram({VEXA_DAEMON_DRIVER, "/Service", "--version"}, env);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_FALSE(fs::exists(unit));

  // A registration to compare with: the driver writes the unit for "/Service".
  r = RunProgram({VEXA_DAEMON_DRIVER, "/Service"}, env);
  EXPECT_EQ(r.exit, 0) << r.err;
  ASSERT_TRUE(fs::exists(unit));
  for (const char* other : {"--help", "--version", "--bogus"}) {
    SCOPED_TRACE(other);
    r = RunProgram({VEXA_DAEMON_DRIVER, "-UnregServer", other}, env);
    EXPECT_EQ(r.exit, std::string(other) == "--bogus" ? 2 : 0) << r.err;
    EXPECT_TRUE(fs::exists(unit));
  }
  r = RunProgram({VEXA_DAEMON_DRIVER, "-UnregServer"}, env);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_FALSE(fs::exists(unit)) << "the switch alone still removes it";
  fs::remove_all(root);
}

}  // namespace
