// Connecting to an abstract listener: served at once, retried while nobody
// listens, and given up at the limit when the listener's backlog stays full
// (a listener that never accepts), instead of waiting in connect for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/UnixSocket.h"

namespace {

std::string UniqueName(const char* what) { return std::string("vexa-unix-test-") + what + "." + std::to_string(getpid()); }

TEST(UnixSocketConnect, ServedListenerMissingOneAndFullBacklogEachEndWithinTheLimit) {
  // A listener that never accepts, its backlog filled to the brim.
  const std::string fullName = UniqueName("full");
  platform::UnixSocket full = platform::UnixSocket::Listen(fullName, 0);
  ASSERT_TRUE(full.IsOpen());
  std::vector<platform::UnixSocket> held;
  for (int i = 0; i < 64; ++i) {
    platform::UnixSocket probe = platform::UnixSocket::ConnectWithin(fullName, 0);
    if (!probe.IsOpen()) break;
    held.push_back(std::move(probe));
  }
  ASSERT_FALSE(platform::UnixSocket::ConnectWithin(fullName, 0).IsOpen()) << "the backlog never filled";

  const std::string servedName = UniqueName("served");
  platform::UnixSocket served = platform::UnixSocket::Listen(servedName);
  ASSERT_TRUE(served.IsOpen());

  const struct Case {
    const char* what;
    std::string name;
    bool connects;
    int error;
  } cases[] = {
      {"a listener", servedName, true, 0},
      {"nobody listening", UniqueName("absent"), false, ECONNREFUSED},
      {"a backlog that stays full", fullName, false, EAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    platform::UnixSocket s = platform::UnixSocket::Connect(c.name, 300);
    EXPECT_EQ(s.IsOpen(), c.connects);
    if (!c.connects) {
      EXPECT_EQ(errno, c.error);
    }
  }
  // What Connect returns blocks again, as its callers expect.
  const std::string talkName = UniqueName("talk");
  platform::UnixSocket talk = platform::UnixSocket::Listen(talkName);
  ASSERT_TRUE(talk.IsOpen());
  platform::UnixSocket client = platform::UnixSocket::Connect(talkName, 300);
  ASSERT_TRUE(client.IsOpen());
  platform::UnixSocket peer = talk.Accept();
  ASSERT_TRUE(peer.IsOpen());
  const char byte = 'x';
  ASSERT_TRUE(peer.WriteAll(&byte, 1));
  char got = 0;
  EXPECT_TRUE(client.ReadExact(&got, 1));
  EXPECT_EQ(got, 'x');
}

}  // namespace
