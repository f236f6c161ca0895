// Whatever a broken server sends, the client neither crashes nor hangs: the
// connection ends or the bytes are dropped, the waiting command fails, and
// the next connection works.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/TcpSocket.h"
#include "platform/Wait.h"
#include "serialization/Packet.h"
#include "protocol/VexaUserClient.h"
#include "serialization/OstreamOnPacket.h"

namespace {

std::string Header(uint32_t id, uint32_t code, uint32_t length) {
  CPacketHeader h{id, code, length, 0};
  h.Seal();
  std::string s(16, '\0');
  h.Store(reinterpret_cast<uint8_t*>(s.data()));
  return s;
}

std::string Options(uint32_t id, uint32_t code) {
  CGlobaloption options;
  options.LeastBalance = 55;
  CDataBuffer packet;
  BeginPacket(packet, code);
  COstreamOnPacket out(packet);
  WriteMembers(options, out);
  SealPacket(packet, id);
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

// Answers the first request of the first connection with the given bytes
// (built from the request's id), then serves the next connection properly.
class CBadServer {
 public:
  CBadServer(std::function<std::string(uint32_t id)> answer, bool closeAfter)
      : m_listen(platform::TcpSocket::Listen("127.0.0.1", 0)) {
    m_thread = std::thread([this, answer, closeAfter] {
      platform::TcpSocket first = m_listen.Accept();
      uint8_t head[16];
      if (!first.ReadExact(head, 16)) return;
      const std::string bytes = answer(CPacketHeader::Load(head).id);
      first.WriteAll(bytes.data(), bytes.size());
      if (closeAfter) first.Shutdown();
      platform::TcpSocket second = m_listen.Accept();
      first.Close();
      while (second.ReadExact(head, 16)) {
        const std::string good = Options(CPacketHeader::Load(head).id, response::kGlobaloption);
        second.WriteAll(good.data(), good.size());
      }
    });
  }
  ~CBadServer() {
    m_listen.Shutdown();
    m_thread.join();
  }
  platform::SocketAddress Address() const { return platform::LoopbackAddress(m_listen.LocalPort()); }

 private:
  platform::TcpSocket m_listen;
  std::thread m_thread;
};

TEST(BadServerTest, ClientSurvivesEveryKindOfBrokenAnswer) {
  struct Case {
    const char* name;
    std::function<std::string(uint32_t)> answer;
    bool closeAfter;
    bool connectionEnds;
  } cases[] = {
      {"garbage", [](uint32_t) { return std::string(40, '\x5A'); }, false, true},
      {"truncated packet", [](uint32_t id) { return Header(id, response::kGlobaloption, 100) + "short"; }, true, true},
      {"huge length", [](uint32_t id) { return Header(id, response::kGlobaloption, 0x7FFFFFFF) + "x"; }, false, true},
      {"body that fails to decode",
       [](uint32_t id) { return Header(id, response::kGlobaloption, 4) + std::string(4, '\xFF'); }, false, false},
      {"unknown sequence", [](uint32_t id) { return Options(id + 100, response::kGlobaloption); }, false, false},
      {"unexpected body-bearing code", [](uint32_t id) { return Options(id, response::kUserinfo); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBadServer server(c.answer, c.closeAfter);
    CVexaUserClient client;
    client.SetTimeout(300);
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    CGlobaloption options;
    EXPECT_FALSE(client.QueryGlobalOptions(options, GetNullProgress()));
    EXPECT_EQ(options.LeastBalance, 0);
    if (c.connectionEnds) {
      for (int i = 0; i < 100 && client.IsConnected(); ++i) platform::SleepMs(10);
    }
    EXPECT_EQ(client.IsConnected(), !c.connectionEnds);
    client.Disconnect();
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
    EXPECT_EQ(options.LeastBalance, 55);
    client.Disconnect();
  }
}

}  // namespace
