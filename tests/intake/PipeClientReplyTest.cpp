// The plug-in's pipe client against a raw peer whose replies carry bodies:
// a body up to the longest one read is passed over, one byte more breaks
// the exchange and closes the connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "intake/PipeClient.h"
#include "intake/PipeProtocol.h"
#include "tests/intake/PipeTestSupport.h"

TEST(PipeClientReply, ABodyIsReadUpToTheBoundAndRefusedPastIt) {
  struct Case {
    uint32_t bodyLength;
    bool accepted;
  } cases[] = {
      {0, true},
      {pipe_protocol::kMaxMessageBody, true},
      {pipe_protocol::kMaxMessageBody + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodyLength);
    const std::string name = UniquePipeName();
    platform::UnixSocket listener = platform::UnixSocket::Listen(pipe_protocol::PipeAddress(name, geteuid()));
    ASSERT_TRUE(listener.IsOpen());
    std::thread peer([&] {
      platform::UnixSocket connection = listener.Accept();
      CPacketReader reader(pipe_protocol::kMaxMessageBody);
      if (pipe_protocol::ReadMessage(connection, reader, kGenerousWaitMs).status != CPacketReader::kPacket) return;
      // The header says how long the body is; the bytes follow whole.
      const std::vector<uint8_t> body(c.bodyLength, 0xA5);
      CPacketHeader reply{GetPacketHeader(reader.TakePacket()).id, pipe_protocol::kAccepted, c.bodyLength, 0};
      reply.Seal();
      uint8_t header[CPacketHeader::kSize];
      reply.Store(header);
      EXPECT_TRUE(connection.WriteAll(header, sizeof header));
      // Past the bound the client stops reading and closes: the rest may fail.
      const bool sent = connection.WriteAll(body.data(), body.size());
      if (c.accepted) { EXPECT_TRUE(sent); }
      uint8_t byte;
      connection.ReadSome(&byte, 1);  // until the client is done
    });
    CPipeClient client(name, geteuid());
    EXPECT_EQ(client.SendResetDevMode(A4Portrait300()), c.accepted);
    EXPECT_EQ(client.IsOpen(), c.accepted);
    client.Close();
    peer.join();
  }
}
