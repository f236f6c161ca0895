// The TCP client over real loopback sockets: connect, receive, send, the
// Connected/Closed lists and the disconnected event.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/AsyncClientImpl.h"
#include "platform/TcpSocket.h"
#include "platform/Wait.h"
#include "tests/support/Wait.h"

namespace {

// Frames the stream in fixed 4-byte messages, which is all these tests need.
class CFixedClient final : public CAsyncClientImpl<CFixedClient> {
 public:
  // The handlers are listed before any Connect can run, so no event goes uncounted.
  CFixedClient() {
    Connected.Add(MakeDelegate(this, &CFixedClient::OnConnected));
    Closed.Add(MakeDelegate(this, &CFixedClient::OnClosed));
  }
  // Disconnecting here, not in the base destructor, ends the callbacks while the lock, messages
  // and counters they use still exist.
  ~CFixedClient() { Disconnect(); }

  // Drives one record through its reads. With done 0 it asks for 4 bytes; a short read, say 2 of
  // 4, keeps total at 4 and reads on. At 4 the message is stored and both counts go back to 0, so
  // the next read only waits for data.
  bool OnReceive(CTcpIoData& record) {
    if (record.done < 4) {
      record.total = 4;
    } else {
      std::lock_guard<std::mutex> guard(m_lock);
      m_messages.emplace_back(reinterpret_cast<const char*>(record.buffer.GetData()), 4);
      record.done = record.total = 0;
    }
    // True only while another read is pending; with any other status no completion will come for
    // this record.
    return IssueRead(record) == kIoPending;
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
  }
  std::atomic<int> connected{0};
  std::atomic<int> closed{0};
  std::atomic<int> events{0};  // order: connected adds 1, closed multiplies by 10

 private:
  int OnConnected(void*, CTcpConnection*) {
    ++connected;
    // Each event appends a decimal digit, 1 here and 2 in OnClosed: Connected then Closed gives 0
    // * 10 + 1 = 1, then 1 * 10 + 2 = 12.
    events = events * 10 + 1;
    return 0;
  }
  int OnClosed(void*, CTcpConnection*) {
    ++closed;
    events = events * 10 + 2;
    return 0;
  }
  std::mutex m_lock;
  std::vector<std::string> m_messages;
};

CDataBuffer Bytes(const std::string& s) { return CDataBuffer(s.data(), static_cast<uint32_t>(s.size())); }

// Port 0 lets the system pick a free port, which LocalPort reports, so tests do not fight over a
// fixed one.
struct Listener {
  platform::TcpSocket socket = platform::TcpSocket::Listen("127.0.0.1", 0);
  platform::SocketAddress Address() const { return platform::LoopbackAddress(socket.LocalPort()); }
};

TEST(AsyncClientTest, ExchangesBytesAndFiresConnected) {
  Listener server;
  std::thread peer([&] {
    platform::TcpSocket s = server.socket.Accept();
    char in[4];
    ASSERT_TRUE(s.ReadExact(in, 4));
    ASSERT_TRUE(s.WriteAll("pong", 4));
    s.ReadSome(in, 1);  // until the client goes
  });
  CFixedClient client;
  ASSERT_TRUE(client.Connect(u"127.0.0.1", server.socket.LocalPort()));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.connected.load(), 1);
  EXPECT_FALSE(client.GetDisconnectedEvent().IsSignalled());
  CDataBuffer ping = Bytes("ping");
  EXPECT_TRUE(client.Send(ping));
  EXPECT_TRUE(WaitUntil([&] { return !client.Messages().empty(); }));
  EXPECT_EQ(client.Messages().at(0), "pong");
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  // Checked without waiting: Closed must have fired by the time Disconnect returns.
  EXPECT_EQ(client.closed.load(), 1);
  EXPECT_TRUE(client.GetDisconnectedEvent().IsSignalled());
  peer.join();
}

TEST(AsyncClientTest, ConnectWhileConnectedKeepsTheConnection) {
  Listener server;
  std::thread peer([&] {
    platform::TcpSocket s = server.socket.Accept();
    char in[4];
    ASSERT_TRUE(s.ReadExact(in, 4));
    EXPECT_EQ(std::string(in, 4), "same");
  });
  CFixedClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  // The second call must fail without firing Connected again or replacing the socket the peer is
  // reading from.
  EXPECT_FALSE(client.Connect(server.Address(), 16));
  EXPECT_EQ(client.connected.load(), 1);
  CDataBuffer same = Bytes("same");
  EXPECT_TRUE(client.Send(same));  // still the first connection
  peer.join();
}

TEST(AsyncClientTest, PeerThatClosesAtOnceEndsDisconnected) {
  Listener server;
  // The accepted socket is a temporary, so it closes at the end of the statement, possibly before
  // Connect has returned on the client's side.
  std::thread peer([&] { server.socket.Accept(); });
  CFixedClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  peer.join();
  EXPECT_TRUE(client.GetDisconnectedEvent().Wait(5000));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.events.load(), 12);  // Connected, then Closed
}

TEST(AsyncClientTest, FailedConnectsFireNothing) {
  uint16_t refused;
  {
    // The listener lives only long enough to learn a port number that nothing listens on
    // afterwards, so connecting to it is refused.
    Listener gone;
    refused = gone.socket.LocalPort();
  }
  CFixedClient client;
  EXPECT_FALSE(client.Connect(platform::LoopbackAddress(refused), 16));
  EXPECT_FALSE(client.Connect(u"no-such-host.invalid", 10035));
  EXPECT_FALSE(client.Connect(platform::LoopbackAddress(refused), 8));  // wrong length
  EXPECT_EQ(client.connected.load() + client.closed.load(), 0);
  // A client that has never been connected counts as disconnected, so waiting on the event does
  // not block.
  EXPECT_TRUE(client.GetDisconnectedEvent().IsSignalled());
  client.Disconnect();  // never connected: returns at once
  CDataBuffer data = Bytes("lost");
  EXPECT_FALSE(client.Send(data));
}

TEST(AsyncClientTest, ConnectToSilentHostGivesUpAfterTimeOut) {
  // A listener whose backlog is full drops further handshakes, as a host that
  // does not answer would.
  platform::TcpSocket full = platform::TcpSocket::Listen("127.0.0.1", 0, 0);
  const platform::SocketAddress address = platform::LoopbackAddress(full.LocalPort());
  std::vector<platform::TcpSocket> fillers;
  // The vector keeps these sockets open, so the connections that got through go on filling the
  // queue while the client tries.
  for (int i = 0; i < 4; ++i) fillers.push_back(platform::TcpSocket::Connect(address, 200));
  CFixedClient client;
  client.SetTimeout(300);
  EXPECT_FALSE(client.Connect(address, 16));
  EXPECT_EQ(client.connected.load(), 0);
}

TEST(AsyncClientTest, DisconnectWaitsForBlockedSend) {
  Listener server;
  // Declared outside the thread so that the connection stays open after the thread ends; a close
  // here would fail the send early.
  platform::TcpSocket accepted;
  std::thread peer([&] { accepted = server.socket.Accept(); });  // never reads
  CFixedClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  peer.join();
  // 64 MiB is far more than the socket buffers take, so Send has to block with most of it unsent.
  CDataBuffer big(64u << 20);
  std::memset(big.GetWritableData(), 'x', big.GetLength());
  std::atomic<int> sent{-1};
  std::thread sender([&] { sent = client.Send(big) ? 1 : 0; });
  platform::SleepMs(100);  // let the socket buffers fill
  // Still -1: Send has not returned, so Disconnect really meets a blocked sender.
  EXPECT_EQ(sent.load(), -1);
  client.Disconnect();
  // Closed fires only once the sender has let go of the connection.
  EXPECT_EQ(client.closed.load(), 1);
  sender.join();
  // Send reports failure, since the packet was cut off part way.
  EXPECT_EQ(sent.load(), 0);
}

TEST(AsyncClientTest, ConcurrentSendsNeverInterleaveAndWaitForPermits) {
  constexpr int kSenders = 12;  // more than the connection has permits
  constexpr uint32_t kSize = 256 * 1024;
  Listener server;
  std::vector<char> received(kSenders * kSize);
  // Reads 12 * 256 KiB = 3 MiB in one call, so a lost byte would leave it short.
  std::thread peer([&] {
    platform::TcpSocket s = server.socket.Accept();
    ASSERT_TRUE(s.ReadExact(received.data(), received.size()));
  });
  CFixedClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  std::vector<std::thread> senders;
  std::atomic<int> ok{0};
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      CDataBuffer packet(kSize);
      // Each sender fills its packet with its own letter, 'a' to 'l', so a block that mixes two
      // packets shows.
      std::memset(packet.GetWritableData(), 'a' + i, kSize);
      if (client.Send(packet)) ++ok;
    });
  }
  for (auto& t : senders) t.join();
  peer.join();
  EXPECT_EQ(ok.load(), kSenders);
  // Packets may arrive in any order, so a block is compared only with its own first byte, not with
  // a given letter.
  for (int p = 0; p < kSenders; ++p) {
    const char first = received[p * kSize];
    for (uint32_t i = 0; i < kSize; ++i) {
      ASSERT_EQ(received[p * kSize + i], first) << "packet " << p << " torn at " << i;
    }
  }
}

TEST(AsyncClientTest, ZeroByteWaitThenHeaderReadAcrossPieces) {
  Listener server;
  std::thread peer([&] {
    platform::TcpSocket s = server.socket.Accept();
    // The pieces do not match the messages: "ab" leaves the first one 2 bytes short, "cdef"
    // completes it and starts the second, and "gh" ends that one. A read that took more than the
    // missing bytes would lose "ef".
    s.WriteAll("ab", 2);
    platform::SleepMs(50);
    s.WriteAll("cdef", 4);
    platform::SleepMs(50);
    s.WriteAll("gh", 2);
  });
  CFixedClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  EXPECT_TRUE(WaitUntil([&] { return client.Messages().size() == 2; }));
  EXPECT_EQ(client.Messages(), (std::vector<std::string>{"abcd", "efgh"}));
  peer.join();
  EXPECT_TRUE(client.GetDisconnectedEvent().Wait(5000));  // then the peer's close ends it
}

}  // namespace
