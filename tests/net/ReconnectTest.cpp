// The reconnect layer against a real loopback listener that goes away and
// comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/ReconnectImpl.h"
#include "platform/TcpSocket.h"
#include "platform/Wait.h"
#include "tests/support/Wait.h"

namespace {

// The base class gets this class as its template argument. The test watches the link through the
// Connected event: its handler adds one per established link, so the count tells a restored link
// from one that never dropped.
class CReconnectingClient final : public CReconnectImpl<CReconnectingClient> {
 public:
  CReconnectingClient() { Connected.Add(MakeDelegate(this, &CReconnectingClient::OnConnected)); }
  ~CReconnectingClient() {
    // Retrying stops before the link is dropped. In the other order the loss of the link could
    // itself set off a new attempt while the object is going away.
    StopReconnect();
    Disconnect();
  }
  bool OnReceive(CTcpIoData& record) {
    // Swallows whatever arrives; a real read after the zero-byte wait is
    // what notices the end of the stream.
    record.total = record.done < 1 ? 1 : 0;
    // Reads alternate. With done at 0 the record asks for one byte; when that byte is in, total is
    // 0 and done returns to 0, so the next read is a zero-byte wait again.
    if (record.done >= 1) record.done = 0;
    return IssueRead(record) == kIoPending;
  }
  std::atomic<int> connected{0};

 private:
  int OnConnected(void*, CTcpConnection*) {
    ++connected;
    return 0;
  }
};

// Accepts connections and closes each one when told to.
class CServer {
 public:
  // Port 0 lets the system pick a free port, which Port() then reports. A test that restarts the
  // server passes that number back in, so the client's armed address still fits.
  explicit CServer(uint16_t port = 0) : m_listen(platform::TcpSocket::Listen("127.0.0.1", port)) {
    m_thread = std::thread([this] {
      for (;;) {
        // A socket that is not open is the signal to end the thread; Stop brings it about by
        // shutting the listener down.
        platform::TcpSocket s = m_listen.Accept();
        if (!s.IsOpen()) return;
        ++accepted;
        m_current = s.Fd();
        char byte;
        s.ReadSome(&byte, 1);  // until either side closes
        m_current = -1;
      }
    });
  }
  ~CServer() { Stop(); }
  // The order matters: the two shutdowns wake the thread from Accept or ReadSome, the join waits
  // for it, and only then is the listener closed, so the thread does not use a closed descriptor.
  void Stop() {
    m_listen.Shutdown();
    const int current = m_current.load();
    if (current >= 0) platform::SocketShutdown(current);
    if (m_thread.joinable()) m_thread.join();
    m_listen.Close();
  }
  uint16_t Port() const { return m_listen.LocalPort(); }
  std::atomic<int> accepted{0};

 private:
  platform::TcpSocket m_listen;
  std::atomic<int> m_current{-1};
  std::thread m_thread;
};

TEST(ReconnectTest, ArmingConnectsOnceAndTwiceIsRefused) {
  CServer server;
  CReconnectingClient client;
  // Arming adds one handler to Closed, so the handler count shows whether the object is armed:
  // unchanged after a refused start, one more after a good one, and back again after
  // StopReconnect.
  const size_t before = client.Closed.GetCount();
  EXPECT_FALSE(client.StartReconnect(u"no-such-host.invalid", server.Port()));  // nothing armed
  EXPECT_EQ(client.Closed.GetCount(), before);
  ASSERT_TRUE(client.StartReconnect(u"127.0.0.1", server.Port()));
  EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
  EXPECT_FALSE(client.StartReconnect(platform::LoopbackAddress(server.Port()), 16));
  EXPECT_EQ(client.Closed.GetCount(), before + 1);
  // Leaves time for a wrong second connection to reach the server before the count is read.
  platform::SleepMs(50);
  EXPECT_EQ(server.accepted.load(), 1);
  client.StopReconnect();
  EXPECT_EQ(client.Closed.GetCount(), before);
}

TEST(ReconnectTest, ArmingWhileConnectedMakesNoSecondConnection) {
  CServer server;
  CReconnectingClient client;
  ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server.Port()), 16));
  // Arming succeeds on a live link but starts no attempt, which is why the attempt counter below
  // stays at 0.
  ASSERT_TRUE(client.StartReconnect(platform::LoopbackAddress(server.Port()), 16));
  platform::SleepMs(100);
  EXPECT_EQ(client.connected.load(), 1);
  EXPECT_EQ(client.GetReconnectAttempts(), 0u);
}

TEST(ReconnectTest, RestoresTheLinkWhenTheServerReturnsAndSpacesFailedAttempts) {
  auto server = std::make_unique<CServer>();
  const uint16_t port = server->Port();
  CReconnectingClient client;
  client.SetRetryDelays(50, 200);
  ASSERT_TRUE(client.StartReconnect(platform::LoopbackAddress(port), 16));
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load() == 1; }));
  server.reset();  // closes the accepted connection and the listener
  ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
  const uint32_t before = client.GetReconnectAttempts();
  platform::SleepMs(1000);
  const uint32_t failed = client.GetReconnectAttempts() - before;
  // 50, 100, 200, 200, ... ms apart: a handful, not a busy loop.
  EXPECT_GE(failed, 3u);
  // Waits of 50, 100 and then 200 ms put attempts at about 50, 150, 350, 550, 750 and 950 ms, so
  // six fit in the second. The bounds allow for a slow machine, yet a fixed 50 ms delay would give
  // about twenty and fail.
  EXPECT_LE(failed, 10u);
  server = std::make_unique<CServer>(port);
  EXPECT_TRUE(WaitUntil([&] { return client.connected.load() == 2; }));
  EXPECT_TRUE(client.IsConnected());
}

TEST(ReconnectTest, AfterStopALostLinkStaysLost) {
  auto server = std::make_unique<CServer>();
  const uint16_t port = server->Port();
  CReconnectingClient client;
  client.SetRetryDelays(10, 10);
  ASSERT_TRUE(client.StartReconnect(platform::LoopbackAddress(port), 16));
  ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
  // Stopping leaves the present link up; it is lost only when the server goes below.
  client.StopReconnect();
  server.reset();
  ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
  server = std::make_unique<CServer>(port);
  // With a 10 ms delay, a client that was still armed would have had many chances to reconnect in
  // this time.
  platform::SleepMs(200);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.connected.load(), 1);
}

}  // namespace
