// A test program killed before its accounts' destructors ran leaves them
// behind; the next program's sweep must take them with all they own, and
// leave the accounts of programs still running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/platform/TestAccount.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// True while pid runs (a zombie waiting for its reaper counts as ended).
bool Runs(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  }
  return false;
}

TEST(TestAccountSweep, AKilledProgramsAccountGoesWithItsProcessesHomeAndFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "making accounts needs root";
  CTestAccount live("sweep-live");
  ASSERT_TRUE(live.IsMade());

  // The "program" that gets killed: it makes an account, a home, a file in
  // /tmp and a process running as the account, then dies by SIGKILL.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(report[0]);
    // Killed below, before its destructor can remove it.
    CTestAccount account("sweep-orphan");
    if (!account.IsMade()) ::_exit(2);
    const std::string home = "/home/" + account.Name();
    const std::string file = "/tmp/" + account.Name() + "-file";
    if (::mkdir(home.c_str(), 0700) != 0 || ::chown(home.c_str(), account.Uid(), account.Gid()) != 0) ::_exit(3);
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::close(report[1]);
      if (!BecomeUser(account.Uid(), account.Gid())) ::_exit(4);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) ::_exit(5);
      ::close(fd);
      ::setsid();
      for (;;) ::pause();
    }
    // Tell the test the worker's pid once its file exists.
    WaitUntil([&] { return ::access(file.c_str(), F_OK) == 0; }, 5000, 10);
    const std::string line = std::to_string(worker) + "\n";
    if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(6);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(report[1]);
  std::string text;
  char buffer[32];
  for (ssize_t n; text.find('\n') == std::string::npos && (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended by itself, status " << status;
  ASSERT_FALSE(text.empty());
  const pid_t worker = static_cast<pid_t>(std::stol(text));

  const std::string orphan = kTestAccountPrefix + std::to_string(program) + "-sweep-orphan";
  const passwd* pw = ::getpwnam(orphan.c_str());
  ASSERT_NE(pw, nullptr) << orphan << " should be left behind";
  const uid_t orphanUid = pw->pw_uid;
  EXPECT_TRUE(Runs(worker));
  EXPECT_TRUE(fs::exists("/tmp/" + orphan + "-file"));
  ASSERT_EQ(fs::path(pw->pw_dir), fs::path("/home/" + orphan));
  EXPECT_TRUE(fs::exists(pw->pw_dir));

  const std::vector<std::string> removed = SweepOrphanedTestAccounts();
  EXPECT_NE(std::find(removed.begin(), removed.end(), orphan), removed.end());
  EXPECT_EQ(::getpwnam(orphan.c_str()), nullptr);
  EXPECT_TRUE(test_account::ProcessesOf(orphanUid).empty());
  EXPECT_TRUE(WaitUntil([&] { return !Runs(worker); }));
  EXPECT_FALSE(fs::exists("/tmp/" + orphan + "-file"));
  EXPECT_FALSE(fs::exists("/home/" + orphan));

  // The running program's own account stays.
  EXPECT_EQ(std::find(removed.begin(), removed.end(), live.Name()), removed.end());
  EXPECT_NE(::getpwnam(live.Name().c_str()), nullptr);
}

TEST(TestAccountSweep, OnlyNamesWithAnOwnerPidAreTestAccounts) {
  struct Case {
    const char* name;
    pid_t owner;
  };
  const Case cases[] = {
      {"vexa-t-1234-pipe", 1234}, {"vexa-t-7-a-b", 7}, {"vexa-t--x", 0}, {"vexa-t-12x-y", 0},
      {"vexa-t-1234", 0},         {"vexa-1234-x", 0},  {"root", 0},      {"vexa-t-99999999999-x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(test_account::OwnerPid(c.name), c.owner) << c.name;
}

}  // namespace
