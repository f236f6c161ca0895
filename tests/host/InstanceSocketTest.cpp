/*
 * Exercises the per-user instance socket: holding a name, counting signals, ending a wait, and
 * telling who listens. Most tests create an instance, reach it by name and uid, and read the
 * outcome from Wait, where a timeout proves that nothing was queued. Two go below that interface
 * and connect to the address directly, to send a burst or to act as another user; the last one
 * replaces the instance with a bare listener that never accepts.
 */
#include "platform/InstanceSocket.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using platform::InstanceSocket;

namespace {

// The pid keeps test runs in parallel apart, and the word keeps the tests of one run apart, as in
// vexa-test-exists-4711.
std::string UniqueName(const char* what) {
  return std::string("vexa-test-") + what + "-" + std::to_string(getpid());
}

}  // namespace

TEST(InstanceSocket, ExistsWhileListeningAndTheNameIsTakenOnce) {
  const std::string name = UniqueName("exists");
  EXPECT_FALSE(InstanceSocket::Exists(name, getuid()));
  {
    // The inner block ends this instance's life, so the checks after it see the name released.
    InstanceSocket first = InstanceSocket::Create(name, getuid());
    ASSERT_TRUE(first.IsOpen());
    EXPECT_FALSE(InstanceSocket::Create(name, getuid()).IsOpen());
    EXPECT_TRUE(InstanceSocket::Exists(name, getuid()));
    EXPECT_FALSE(InstanceSocket::Exists(name, getuid() + 1)) << "another user's instance is another name";
  }
  EXPECT_FALSE(InstanceSocket::Exists(name, getuid()));
  EXPECT_FALSE(InstanceSocket::Signal(name, getuid()));
}

TEST(InstanceSocket, EachSignalReleasesOneWait) {
  const std::string name = UniqueName("signal");
  InstanceSocket instance = InstanceSocket::Create(name, getuid());
  ASSERT_TRUE(instance.IsOpen());
  // A zero timeout only polls, showing that a fresh instance starts with no signal pending.
  EXPECT_EQ(instance.Wait(0, nullptr), InstanceSocket::Result::kTimeout);
  // Both signals are sent before any wait, so two successful waits followed by a timeout show that
  // they are counted and not merged into one.
  ASSERT_TRUE(InstanceSocket::Signal(name, getuid()));
  ASSERT_TRUE(InstanceSocket::Signal(name, getuid()));
  EXPECT_EQ(instance.Wait(2000, nullptr), InstanceSocket::Result::kSignalled);
  EXPECT_EQ(instance.Wait(2000, nullptr), InstanceSocket::Result::kSignalled);
  EXPECT_EQ(instance.Wait(50, nullptr), InstanceSocket::Result::kTimeout);
  // A mere existence check is no signal.
  EXPECT_TRUE(InstanceSocket::Exists(name, getuid()));
  EXPECT_EQ(instance.Wait(50, nullptr), InstanceSocket::Result::kTimeout);
}

TEST(InstanceSocket, StopEventEndsTheWait) {
  InstanceSocket instance = InstanceSocket::Create(UniqueName("stop"), getuid());
  ASSERT_TRUE(instance.IsOpen());
  // With manual reset the event stays set, so the result is the same whether the setter runs
  // before or during the infinite wait.
  platform::Event stop(platform::Event::Mode::kManualReset);
  std::thread setter([&] { stop.Set(); });
  EXPECT_EQ(instance.Wait(platform::kInfinite, &stop), InstanceSocket::Result::kStopped);
  setter.join();
}

TEST(InstanceSocket, PendingSignalsAreKeptUpToTheBound) {
  const std::string name = UniqueName("bound");
  InstanceSocket instance = InstanceSocket::Create(name, getuid());
  ASSERT_TRUE(instance.IsOpen());
  platform::UnixSocket burst = platform::UnixSocket::Connect(InstanceSocket::AddressName(name, getuid()), 1000);
  ASSERT_TRUE(burst.IsOpen());
  // One byte more than the bound, sent over a single connection. Each byte counts as a signal:
  // with a bound of 4, five bytes would release four waits and the fifth wait would time out.
  const std::string bytes(InstanceSocket::kMaxPendingSignals + 1, '\1');
  ASSERT_TRUE(burst.WriteAll(bytes.data(), bytes.size()));
  burst.Close();
  for (size_t i = 0; i < InstanceSocket::kMaxPendingSignals; ++i)
    ASSERT_EQ(instance.Wait(2000, nullptr), InstanceSocket::Result::kSignalled) << i;
  EXPECT_EQ(instance.Wait(50, nullptr), InstanceSocket::Result::kTimeout);
}

TEST(InstanceSocket, AnotherUsersSignalIsDropped) {
  const std::string name = UniqueName("peer");
  InstanceSocket instance = InstanceSocket::Create(name, getuid());
  ASSERT_TRUE(instance.IsOpen());
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The account and the address are looked up before the fork, so the child has only to switch
  // user, connect and write.
  const std::string address = InstanceSocket::AddressName(name, getuid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Switching at
    // all needs root; status 2 tells that failure from a failed send, which gives 1.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    platform::UnixSocket s = platform::UnixSocket::Connect(address, 1000);
    const char one = 1;
    // _exit keeps the child from returning into the test runner and reporting results a second
    // time.
    _exit(s.IsOpen() && s.WriteAll(&one, 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 proves the byte was written, so the timeout below means it was dropped and not that
  // it was never sent.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(instance.Wait(300, nullptr), InstanceSocket::Result::kTimeout);
}

TEST(InstanceSocket, CheckTellsAbsentFromRunningAlsoWhenTheBacklogIsFull) {
  const std::string name = UniqueName("check");
  using State = InstanceSocket::Probe::State;
  EXPECT_EQ(InstanceSocket::Check(name, getuid()).state, State::kAbsent);
  // Listening with the smallest backlog and never accepting: one connect
  // fills it, the next would block.
  platform::UnixSocket listener = platform::UnixSocket::Listen(InstanceSocket::AddressName(name, getuid()), 0);
  ASSERT_TRUE(listener.IsOpen());
  InstanceSocket::Probe probe = InstanceSocket::Check(name, getuid());
  EXPECT_EQ(probe.state, State::kRunning);
  EXPECT_EQ(probe.listenerUid, static_cast<long>(getuid()));
  // Its success is not asserted; what matters is that the queue is full for the next Check. The
  // object stays in scope so that its connection is not closed early.
  platform::UnixSocket filler = platform::UnixSocket::ConnectWithin(InstanceSocket::AddressName(name, getuid()), 0);
  probe = InstanceSocket::Check(name, getuid());
  EXPECT_EQ(probe.state, State::kRunning) << "a busy instance of the user's own is still the instance";
  EXPECT_EQ(probe.listenerUid, static_cast<long>(getuid()));
  // Cleared so that the EAGAIN expected below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_FALSE(platform::UnixSocket::ConnectWithin(InstanceSocket::AddressName(name, getuid()), 50).IsOpen());
  EXPECT_EQ(errno, EAGAIN);
}
