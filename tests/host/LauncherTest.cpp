// The launcher against a real account: a user created for the test, a
// simulated seat session naming it, and the user-mode stand-in started by
// fork/exec as that user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/SessionLauncher.h"
#include "platform/InstanceSocket.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

std::vector<pid_t> Starts(const fs::path& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool whole = name.find(".part") == std::string::npos;
    if (name.rfind("start.", 0) == 0 && whole) pids.push_back(static_cast<pid_t>(std::stol(name.substr(6))));
  }
  return pids;
}

bool WaitForStarts(const fs::path& folder, size_t count, int timeoutMs) {
  return WaitUntil([&] { return Starts(folder).size() >= count; }, timeoutMs);
}

}  // namespace

TEST(SessionLauncher, StartsTheUserProgramAsTheSeatUserAndAgainAfterItIsKilled) {
  CTestAccount account("launch");
  ASSERT_TRUE(account.IsMade());
  char pattern[] = "/tmp/vexa-launch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path scratch = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{scratch};
  fs::permissions(scratch, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path program = scratch / "user_mode_program";
  fs::copy_file(VEXA_USER_MODE_PROGRAM, program);
  const fs::path out = scratch / "out";
  fs::create_directory(out);
  ASSERT_EQ(chown(out.c_str(), account.Uid(), account.Gid()), 0);

  const std::string instance = "vexa-test-launch-" + std::to_string(getpid());
  platform::ActiveSession session;
  session.uid = account.Uid();
  session.environment = {"VEXA_TEST_INSTANCE=" + instance, "VEXA_TEST_OUT=" + out.string(),
                         "ASAN_OPTIONS=detect_leaks=0"};
  host::LauncherOptions options;
  options.executable = program.string();
  options.instanceName = instance;
  const auto polls = std::make_shared<std::atomic<int>>(0);
  options.sessions = std::make_unique<FixedSession>(session, polls);
  options.pollMs = 5000;
  host::CSessionLauncher launcher(std::move(options));
  const auto started = Clock::now();
  ASSERT_TRUE(launcher.Start());

  ASSERT_TRUE(WaitForStarts(out, 1, 5000)) << "no start within 5000 ms";
  const auto first = Clock::now() - started;
  EXPECT_TRUE(platform::InstanceSocket::Exists(instance, account.Uid()));
  {
    std::ifstream note(out / ("start." + std::to_string(Starts(out)[0])));
    uid_t uid = 0;
    note >> uid;
    EXPECT_EQ(uid, account.Uid()) << "runs as the seat's user";
  }
  // While its socket exists, the next poll starts nothing.
  const int pollsSoFar = polls->load();
  ASSERT_TRUE(WaitUntil([&] { return polls->load() > pollsSoFar; }, 10000)) << "no poll after the start";
  EXPECT_EQ(Starts(out).size(), 1u);

  const pid_t firstPid = Starts(out)[0];
  ASSERT_EQ(kill(firstPid, SIGKILL), 0);
  const auto killed = Clock::now();
  EXPECT_TRUE(WaitForStarts(out, 2, 5500)) << "no new start within a poll after the kill";
  const auto again = Clock::now() - killed;
  launcher.Stop();
  for (pid_t pid : Starts(out)) kill(pid, SIGKILL);
  platform::ReapChildren();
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
