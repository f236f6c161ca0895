// The pipe's wire format byte for byte, and the client's exchange against a
// real socket server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "intake/PipeClient.h"
#include "intake/PipeProtocol.h"
#include "tests/plugin/TestPipeServer.h"

namespace {

// Steps of 7 do not repeat within 256 bytes, so all 220 bytes differ and a field copied from the
// wrong offset cannot compare equal.
pipe_protocol::Devmode Pattern() {
  pipe_protocol::Devmode d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
  return d;
}

// A header is four little-endian words: id, code, body length and the CRC of those twelve bytes.
// Here 5000 is 0x1388, stored as 88 13, and code 256 is stored as 00 01.
TEST(PacketHeader, CrcIsIeee802Dot3OverTheFirstTwelveBytes) {
  // The published check value for this CRC, which pins polynomial, bit order and final inversion
  // at once.
  EXPECT_EQ(CPacketHeader::Crc32("123456789", 9), 0xCBF43926u);
  const auto reply = pipe_protocol::BuildReply(5000, 256);
  const uint8_t expected[12] = {0x88, 0x13, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(reply.data(), expected, 12));
  EXPECT_EQ(CPacketHeader::Load(reply.data()).crc, CPacketHeader::Crc32(expected, 12));
  EXPECT_TRUE(CPacketHeader::Load(reply.data()).IsSealed());
  auto damaged = reply;
  // Turns the code from 256 into 0 while the stored CRC stays, so the seal no longer matches.
  damaged[5] ^= 1;
  EXPECT_FALSE(CPacketHeader::Load(damaged.data()).IsSealed());
}

// A StartDoc is a 16-byte header, 260 UTF-16 units (520 bytes), the job id at 536 and the 220-byte
// devmode at 540, 760 in all. An EndPage has no job id, so its devmode starts at 536; the other
// kinds carry only the devmode.
TEST(PipeProtocol, MessagesHaveTheirFixedSizesAndLayouts) {
  const auto dm = Pattern();
  struct Case {
    std::vector<uint8_t> message;
    uint32_t code;
    size_t total;
    size_t devmodeAt;
  } cases[] = {
      {pipe_protocol::BuildStartDoc(1, u"Doc", 0x01020304, dm), 0, 760, 540},
      {pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 1, dm), 1, 236, 16},
      {pipe_protocol::BuildEndPage(1, u"/tmp/A.TMP", dm), 2, 756, 536},
      {pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 1, dm), 3, 236, 16},
      {pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 1, dm), 4, 236, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(c.message.size(), c.total);
    EXPECT_EQ(CPacketHeader::LoadLe32(c.message.data() + 4), c.code);
    // The length field counts the body alone, without the 16 bytes of the header.
    EXPECT_EQ(CPacketHeader::LoadLe32(c.message.data() + 8), c.total - 16);
    EXPECT_EQ(0, std::memcmp(c.message.data() + c.devmodeAt, dm.data(), dm.size()));
  }
  const auto& startDoc = cases[0].message;
  EXPECT_EQ(CPacketHeader::LoadLe32(startDoc.data() + 536), 0x01020304u);
  // Text is little-endian UTF-16, low byte first. "Doc" fills bytes 16 to 21, so its terminator
  // starts at 22.
  EXPECT_EQ(startDoc[16], 'D');
  EXPECT_EQ(startDoc[17], 0);
  EXPECT_EQ(startDoc[22], 0);  // terminator after "Doc"
}

// The field holds 260 units and the last is kept for the terminator, which leaves 259 for text.
TEST(PipeProtocol, LongTextIsCutTo259UnitsAndTerminated) {
  const std::u16string name(300, u'x');
  const auto m = pipe_protocol::BuildStartDoc(1, name, 9, {});
  pipe_protocol::Request r;
  ASSERT_TRUE(pipe_protocol::ParseRequest(m.data(), m.size(), r));
  EXPECT_EQ(r.text, std::u16string(259, u'x'));
  EXPECT_EQ(m[16 + 2 * 259], 0);
  EXPECT_EQ(m[16 + 2 * 259 + 1], 0);
  EXPECT_EQ(r.jobId, 9u);

  // A field that a foreign client filled without a terminator reads the same.
  auto unterminated = m;
  // Fills the terminator's place too. The header needs no new seal, because its CRC covers only
  // the first twelve bytes and not the body.
  for (size_t i = 0; i < 260; ++i) unterminated[16 + 2 * i] = 'y', unterminated[17 + 2 * i] = 0;
  ASSERT_TRUE(pipe_protocol::ParseRequest(unterminated.data(), unterminated.size(), r));
  EXPECT_EQ(r.text, std::u16string(259, u'y'));
}

// Each damaged request differs from the good one in a single respect, so each refusal can be
// traced to one check.
TEST(PipeProtocol, ParseRejectsDamagedShortAndUnknownRequests) {
  auto good = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 3, Pattern());
  auto badCrc = good;
  // Byte 12 is the first byte of the stored CRC.
  badCrc[12] ^= 0xFF;
  auto shortBody = good;
  {
    CPacketHeader h = CPacketHeader::Load(good.data());
    // The header is sealed again and the message cut to 16 + 100 bytes, so length and size agree.
    // What remains wrong is a body shorter than the 220 bytes an EndDoc needs.
    h.length = 100;
    h.Seal();
    h.Store(shortBody.data());
    shortBody.resize(116);
  }
  auto unknown = good;
  {
    CPacketHeader h = CPacketHeader::Load(good.data());
    // The known codes are 0 to 4. Sealing again makes sure that the code, and not the CRC, is what
    // gets refused.
    h.code = 7;
    h.Seal();
    h.Store(unknown.data());
  }
  pipe_protocol::Request r;
  EXPECT_TRUE(pipe_protocol::ParseRequest(good.data(), good.size(), r));
  for (const auto* m : {&badCrc, &shortBody, &unknown}) EXPECT_FALSE(pipe_protocol::ParseRequest(m->data(), m->size(), r));
}

TEST(PipeProtocol, NamesTravelAsUtf16) {
  // One two-byte and one three-byte UTF-8 sequence, each a single unit in UTF-16.
  const std::string name = "Vexu\xC3\xBCni \xE4\xB8\xAD.PNG";
  EXPECT_EQ(Utf8ToUtf16(name), u"Vexuüni 中.PNG");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(name)), name);
}

// Runs a whole job in order and then compares what the server recorded, message by message.
TEST(PipeClient, ExchangesEveryKindOnOneConnection) {
  CTestPipeServer server;
  ASSERT_TRUE(server.IsListening());
  CPipeClient client(server.Name(), ::geteuid());
  const auto dm = Pattern();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(client.SendStartDoc(u"Report", 42, dm));
  // The reply's code is logged: 256 accepts a StartDoc, and 257, in the next test, refuses it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: StartDoc result 256\n");
  EXPECT_TRUE(client.SendStartPage(dm));
  platform::SealedFile page = platform::SealedFile::Create("page");
  // The content goes in before Seal, since the server is expected to receive a sealed file.
  ASSERT_EQ(write(page.Fd(), "png", 3), 3);
  ASSERT_TRUE(page.Seal());
  EXPECT_TRUE(client.SendEndPage(u"PAGE0000.PNG", page.Fd(), dm));
  EXPECT_FALSE(client.SendEndPage(u"PAGE0001.PNG", -1, dm)) << "an EndPage without its page is not sent";
  EXPECT_TRUE(client.SendResetDevMode(dm));
  EXPECT_TRUE(client.SendEndDoc(dm));
  // Has a single 2, so the EndPage without a descriptor never reached the server. The 4 of the
  // reset comes before the 3 that ends the job.
  EXPECT_EQ(server.Codes(), (std::vector<uint32_t>{0, 1, 2, 4, 3}));
  const auto messages = server.Messages();
  EXPECT_EQ(messages[0].request.text, u"Report");
  EXPECT_EQ(messages[0].request.jobId, 42u);
  EXPECT_EQ(messages[2].request.text, u"PAGE0000.PNG");
  EXPECT_EQ(messages[2].descriptors, 1u);
  EXPECT_TRUE(messages[2].sealed);
  EXPECT_EQ(std::string(messages[2].pageFile.begin(), messages[2].pageFile.end()), "png");
  // Only the EndPage, at index 2, carries a descriptor.
  for (size_t i : {0, 1, 3, 4}) EXPECT_EQ(messages[i].descriptors, 0u) << i;
  EXPECT_EQ(messages[4].request.devmode, dm);
}

// Three different failures on one client, followed by an exchange that must work without making a
// new client.
TEST(PipeClient, FailsOnRefusalWrongIdOrMissingReplyAndRecovers) {
  CTestPipeServer server;
  CPipeClient client(server.Name(), ::geteuid());
  const auto dm = Pattern();

  server.SetReply(CTestPipeServer::Reply::kRefuseStartDoc);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client.SendStartDoc(u"Doc", 1, dm));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: StartDoc result 257\n");

  server.SetReply(CTestPipeServer::Reply::kWrongId);
  EXPECT_FALSE(client.SendStartPage(dm));

  server.SetReply(CTestPipeServer::Reply::kNone);
  EXPECT_FALSE(client.SendEndDoc(dm));

  // A broken stream is not reused: the next exchange connects afresh.
  server.SetReply(CTestPipeServer::Reply::kNormal);
  EXPECT_TRUE(client.SendEndDoc(dm));
  // Each request arrived once, failed ones included: the client does not repeat a request by
  // itself, and the second 3 is the caller's own new attempt.
  EXPECT_EQ(server.Codes(), (std::vector<uint32_t>{0, 1, 3, 3}));
}

// The limit applies to every kind tried here except EndDoc, whose reply may take as long as the
// upload does: it comes after 800 ms against a limit of 400 and still counts.
TEST(PipeClient, RepliesAreAwaitedUpToTheLimitExceptEndDocs) {
  using namespace std::chrono;
  constexpr milliseconds kLimit{400};
  const auto dm = Pattern();
  struct Case {
    const char* what;
    uint32_t code;
    CTestPipeServer::Reply reply;
    milliseconds delay;
    bool succeeds;
  } cases[] = {
      {"StartPage answered within the limit", pipe_protocol::kStartPage, CTestPipeServer::Reply::kNormal, kLimit / 4, true},
      {"StartDoc never answered", pipe_protocol::kStartDoc, CTestPipeServer::Reply::kSilent, {}, false},
      {"EndPage never answered", pipe_protocol::kEndPage, CTestPipeServer::Reply::kSilent, {}, false},
      {"EndDoc answered after the limit (the upload)", pipe_protocol::kEndDoc, CTestPipeServer::Reply::kNormal,
       kLimit * 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server and client, so a connection given up in one cannot disturb the
    // next.
    CTestPipeServer server;
    server.SetReply(c.reply);
    server.SetReplyDelay(c.delay);
    CPipeClient client(server.Name(), ::geteuid());
    client.SetReplyTimeout(static_cast<uint32_t>(kLimit.count()));
    testing::internal::CaptureStderr();
    const auto start = steady_clock::now();
    bool ok = false;
    switch (c.code) {
      case pipe_protocol::kStartDoc: ok = client.SendStartDoc(u"Doc", 1, dm); break;
      case pipe_protocol::kStartPage: ok = client.SendStartPage(dm); break;
      // Any descriptor will do for the page here, as the case is about the reply that never comes.
      case pipe_protocol::kEndPage: ok = client.SendEndPage(u"x", STDIN_FILENO, dm); break;
      case pipe_protocol::kEndDoc: ok = client.SendEndDoc(dm); break;
    }
    const auto waited = steady_clock::now() - start;
    // Ends the capture and drops the text, which is not under test here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.succeeds);
    if (!c.succeeds) {
      // The lower bound shows that the call really waited for a reply and did not fail early for
      // another reason.
      EXPECT_GE(waited, kLimit);
      EXPECT_LT(waited, kLimit * 10) << "a silent daemon must not hold the job";
      EXPECT_FALSE(client.IsOpen()) << "the late connection is given up";
    }
  }
}

// Nobody listens on this name, so connecting fails. The empty stderr shows that no result is
// logged without a reply.
TEST(PipeClient, NothingIsSentWithoutAServer) {
  CPipeClient client(CTestPipeServer::UniqueName(), ::geteuid());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client.SendStartDoc(u"Doc", 1, {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(client.IsOpen());
}

}  // namespace
