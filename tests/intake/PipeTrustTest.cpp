// What a hostile local account or a misbehaving peer can make the daemon's
// pipe do: be served without being the spooler's user, reach or delete
// files by a path (through a moving link), spin at the descriptor limit,
// hold a connection with half a request. Peers run as accounts the tests
// create (root only).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "intake/RefusalLog.h"
#include "intake/VexaPrintDaemon.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/SystemLogCapture.h"

namespace {

class PipeTrustTest : public DaemonWithPackageFolder {
 protected:
  void Start() { ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name))); }
};

// User and system CPU time of one thread, in clock ticks, from its stat
// file opened beforehand (no descriptor is free while it is measured).
long ThreadCpuTicks(const platform::UniqueFd& stat) {
  char buffer[1024];
  const ssize_t n = pread(stat.Get(), buffer, sizeof buffer - 1, 0);
  if (n <= 0) return -1;
  const std::string text(buffer, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state and ten more fields, then utime and stime.
  const char* p = text.c_str() + close + 2;
  for (int field = 0; field < 11 && *p; ++field) p = std::strchr(p, ' ') ? std::strchr(p, ' ') + 1 : "";
  char* end = nullptr;
  const long utime = std::strtol(p, &end, 10);
  const long stime = std::strtol(end, nullptr, 10);
  return utime + stime;
}

}  // namespace

TEST_F(PipeTrustTest, OnlyTheSpoolersUserIsServedNotMembersOfItsGroup) {
  const auto lp = SpoolerUser();
  if (geteuid() != 0 || !lp) GTEST_SKIP() << "needs root and the spooler's user lp";
  CTestAccount member("g");
  ASSERT_TRUE(member.IsMade());
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  Start();
  struct Case {
    const char* who;
    uid_t uid;
    gid_t gid;
    bool served;
  } cases[] = {
      {"the spooler's user", lp->first, lp->second, true},
      {"an account whose group is lp", member.Uid(), lp->second, false},
      {"an account of its own group", member.Uid(), member.Gid(), false},
  };
  const auto request = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 7, A4Portrait300());
  const std::string address = pipe_protocol::PipeAddress(name, geteuid());
  for (const Case& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      if (!BecomeUser(c.uid, c.gid)) _exit(2);
      platform::UnixSocket peer = platform::UnixSocket::Connect(address, 2000);
      if (!peer.IsOpen()) _exit(3);
      // A refused peer may find the connection closed before its write ends.
      if (!peer.WriteAll(request.data(), request.size())) _exit(1);
      uint8_t reply[16];
      _exit(peer.ReadExactWithin(reply, sizeof reply, 3000) ? 0 : 1);
    }
    EXPECT_EQ(WaitForChild(child), c.served ? 0 : 1) << c.who;
  }
  // The refused account is named once (a minute's worth of its refusals); lp never.
  EXPECT_TRUE(log.Contains("warning: print pipe: refused a connection from uid " + std::to_string(member.Uid()) + " "))
      << log.Text();
  EXPECT_FALSE(log.Contains("from uid " + std::to_string(lp->first) + " ")) << log.Text();
}

// Pages are taken only as passed descriptors: an EndPage that names a
// path, through a link flipping between the peer's folder and another
// account's, is refused, and no file anywhere is read or deleted.
TEST_F(PipeTrustTest, FlippingDirectoryLinkDeletesNoneOfAnotherAccountsFiles) {
  const auto lp = SpoolerUser();
  if (geteuid() != 0 || !lp) GTEST_SKIP() << "needs root and the spooler's user lp";
  CTestAccount victim("v");
  ASSERT_TRUE(victim.IsMade());
  constexpr int kRounds = 300;
  // The peer's folder and the victim's folder, side by side, reachable by both.
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  const std::string own = scratch + "/peer", theirs = scratch + "/victim";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(chown(own.c_str(), lp->first, lp->second), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  for (int i = 0; i < kRounds; ++i) {
    const std::string file = WritePageFile(theirs, "f" + std::to_string(i), "the victim's");
    ASSERT_EQ(chown(file.c_str(), victim.Uid(), victim.Gid()), 0);
  }
  ASSERT_EQ(chown(theirs.c_str(), victim.Uid(), victim.Gid()), 0);

  const auto dm = A4Portrait300();
  const auto startDoc = pipe_protocol::BuildStartDoc(1, u"Race", 1, dm);
  std::vector<std::vector<uint8_t>> endPages;
  for (int i = 0; i < kRounds; ++i) {
    endPages.push_back(pipe_protocol::BuildEndPage(2, Utf8ToUtf16(own + "/link/f" + std::to_string(i)), dm));
  }
  const std::string address = pipe_protocol::PipeAddress(name, geteuid());
  // Forked before the server's threads exist: a child of a process with
  // threads may inherit a lock one of them held and never get it.
  const pid_t child = fork();
  if (child == 0) {
    if (!BecomeUser(lp->first, lp->second)) _exit(2);
    const std::string link = own + "/link", fresh = own + "/link.new";
    const std::string mine = own + "/mine";
    if (mkdir(mine.c_str(), 0755) != 0) _exit(3);
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      for (bool toMine = true; !done; toMine = !toMine) {
        unlink(fresh.c_str());
        if (symlink(toMine ? mine.c_str() : theirs.c_str(), fresh.c_str()) == 0) rename(fresh.c_str(), link.c_str());
      }
    });
    platform::UnixSocket peer = platform::UnixSocket::Connect(address, 2000);
    int status = 0;
    for (int i = 0; status == 0 && i < kRounds; ++i) {
      std::ofstream(mine + "/f" + std::to_string(i)) << "the peer's";
      // Each round a fresh job: a refused page fails the one it is in.
      if (!peer.IsOpen() || Exchange(peer, startDoc) != pipe_protocol::kAccepted) status = 4;
      else if (Exchange(peer, endPages[i]) != pipe_protocol::kRefused) status = 5;
    }
    done = true;
    flipper.join();
    _exit(status);
  }
  Start();  // the child's connect waits for it
  ASSERT_EQ(WaitForChild(child), 0);
  int left = 0, peers = 0;
  for (int i = 0; i < kRounds; ++i) {
    left += FileExists(theirs + "/f" + std::to_string(i));
    peers += FileExists(own + "/mine/f" + std::to_string(i));
  }
  EXPECT_EQ(left, kRounds);
  EXPECT_EQ(peers, kRounds) << "not even the peer's own files are taken by name";
}

TEST_F(PipeTrustTest, AtTheDescriptorLimitTheListenerWaitsAndServesOnceDescriptorsFree) {
  // Frequent ticks before the descriptors run out: the sanitizers' type
  // checks need a descriptor the first time they meet a call, so every
  // call the listener makes meanwhile is met once beforehand.
  daemon.SetPartialRequestTimeout(200);
  Start();
  platform::SleepMs(300);  // lets a tick or two pass first; nothing is checked after it
  const std::string address = pipe_protocol::PipeAddress(name, geteuid());
  platform::UnixSocket client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.IsOpen());
  // The listener's id is its kernel thread id once the thread runs.
  platform::UniqueFd stat;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string path = "/proc/self/task/" + std::to_string(daemon.GetListener().GetThreadId()) + "/stat";
    stat.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return stat.IsValid();
  }));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<platform::UniqueFd> fillers;
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    platform::UniqueFd fd(dup(0));
    if (!fd.IsValid()) break;
    fillers.push_back(std::move(fd));
  }
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path + 1, address.data(), address.size());
  ASSERT_EQ(connect(client.Fd(), reinterpret_cast<sockaddr*>(&to),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size())),
            0);
  const long before = ThreadCpuTicks(stat);
  platform::SleepMs(1000);  // the window over which the listener must stay idle
  const long spent = ThreadCpuTicks(stat) - before;
  fillers.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // A spinning listener burns the whole second (about 100 ticks).
  EXPECT_LT(spent, 10) << "listener CPU ticks while out of descriptors";
  const auto request = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 8, A4Portrait300());
  ASSERT_TRUE(client.WriteAll(request.data(), request.size()));
  uint8_t reply[16];
  EXPECT_TRUE(client.ReadExactWithin(reply, sizeof reply, 5000));
}

TEST_F(PipeTrustTest, HalfARequestIsClosedAfterTheLimitOfSilenceOnly) {
  constexpr uint32_t kLimitMs = 600;
  daemon.SetPartialRequestTimeout(kLimitMs);
  Start();
  const auto request = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 9, A4Portrait300());
  // Pieces with pauses: the pauses stay under the limit while the whole
  // request takes longer than it, or the peer falls silent past it.
  struct Case {
    const char* what;
    std::vector<uint32_t> pausesMs;  // after each of the first pieces
    bool answered;
  } cases[] = {
      {"pieces each within the limit", {kLimitMs / 2, kLimitMs / 2, kLimitMs / 2}, true},
      {"silent past the limit", {kLimitMs * 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::UnixSocket client = ConnectToDaemon(name);
    size_t sent = 0;
    bool writable = true;
    for (uint32_t pause : c.pausesMs) {
      writable = writable && client.WriteAll(request.data() + sent, 10);
      sent += 10;
      platform::SleepMs(pause);
    }
    // The rest; once the daemon has closed, nothing comes back.
    if (writable) client.WriteAll(request.data() + sent, request.size() - sent);
    uint8_t reply[16];
    EXPECT_EQ(client.ReadExactWithin(reply, sizeof reply, 3000), c.answered);
  }
}

TEST(RefusalLog, LogsAPeerOnceAMinuteWithTheCountOfTheRest) {
  CRefusalLog log;
  const uint32_t t0 = 0xFFFFF000u;  // the tick count wraps within the minute
  EXPECT_TRUE(log.Note(1000, t0));
  int lines = 0;
  for (uint32_t i = 1; i < 100; ++i) lines += log.Note(1000, t0 + i * 100).has_value();
  EXPECT_EQ(lines, 0);
  EXPECT_TRUE(log.Note(2000, t0 + 1)) << "another uid is logged at once";
  EXPECT_FALSE(log.Note(1000, t0 + CRefusalLog::kIntervalMs - 1));
  const auto line = log.Note(1000, t0 + CRefusalLog::kIntervalMs);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("refused 101 connection(s) from uid 1000"), std::string::npos) << *line;
}

TEST(RefusalLog, RemembersAtMostItsBoundOfPeers) {
  CRefusalLog log;
  for (uid_t uid = 0; uid < CRefusalLog::kMaxPeers; ++uid) ASSERT_TRUE(log.Note(uid, 0));
  EXPECT_FALSE(log.Note(7, 1)) << "within the bound every uid is remembered";
  // One more uid than the bound: the quiet ones are dropped, so uid 7 is
  // logged afresh; nothing grows past the bound.
  EXPECT_TRUE(log.Note(CRefusalLog::kMaxPeers, CRefusalLog::kIntervalMs + 5));
  EXPECT_TRUE(log.Note(7, CRefusalLog::kIntervalMs + 6));
}
