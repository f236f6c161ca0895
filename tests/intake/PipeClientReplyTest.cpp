// The plug-in's pipe client against a raw peer that answers with chosen
// bytes: which replies a request of each kind may get (EndDoc's outcome with
// its reason, bounded), and how an exchange that got none ended (the daemon
// gone, silent, or speaking something else).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "intake/PipeClient.h"
#include "intake/PipeProtocol.h"
#include "tests/intake/PipeTestSupport.h"

namespace {

using Status = PipeReply::Status;

// A sealed header of code and length followed by body, to the request's id.
std::vector<uint8_t> RawReply(uint32_t id, uint32_t code, uint32_t length, const std::vector<uint8_t>& body) {
  CPacketHeader header{id, code, length, 0};
  header.Seal();
  std::vector<uint8_t> bytes(CPacketHeader::kSize);
  header.Store(bytes.data());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t u : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
  return bytes;
}

// One exchange of a request of kind with a peer that answers with what
// answer makes of the request's id (nothing: it closes without a word),
// then waits for the client to finish, or closes at once.
PipeReply ExchangeWith(uint32_t kind, std::function<std::vector<uint8_t>(uint32_t id)> answer,
                       uint32_t endDocLimitMs = pipe_protocol::kEndDocReplyTimeoutMs, bool* stillOpen = nullptr,
                       bool thenClose = false) {
  const std::string name = UniquePipeName();
  platform::UnixSocket listener = platform::UnixSocket::Listen(pipe_protocol::PipeAddress(name, geteuid()));
  EXPECT_TRUE(listener.IsOpen());
  std::thread peer([&] {
    platform::UnixSocket connection = listener.Accept();
    CPacketReader reader(pipe_protocol::kMaxMessageBody);
    if (pipe_protocol::ReadMessage(connection, reader, kGenerousWaitMs).status != CPacketReader::kPacket) return;
    connection.TakePassed();
    const std::vector<uint8_t> bytes = answer(GetPacketHeader(reader.TakePacket()).id);
    if (bytes.empty()) return;  // closed unanswered
    // Past a bound the client stops reading and closes: the rest may fail.
    connection.WriteAll(bytes.data(), bytes.size());
    if (thenClose) return;
    uint8_t byte;
    connection.ReadSome(&byte, 1);  // until the client is done
  });
  CPipeClient client(name, geteuid());
  client.SetEndDocTimeout(endDocLimitMs);
  const PipeReply reply = client.Exchange(kind, u"Doc", 1, A4Portrait300(), kind == pipe_protocol::kEndPage ? 0 : -1);
  if (stillOpen) *stillOpen = client.IsOpen();
  client.Close();
  peer.join();
  return reply;
}

TEST(PipeClientReply, OnlyEndDocsOutcomesCarryAReasonWithinItsBound) {
  using namespace pipe_protocol;
  const std::u16string longest(kMaxReasonUnits, u'r');
  struct Case {
    const char* what;
    uint32_t kind, code;
    std::vector<uint8_t> body;
    Status status;
    std::u16string reason;
  } cases[] = {
      {"uploaded, as earlier releases answer", kEndDoc, kAccepted, {}, Status::kAnswered, {}},
      {"kept with why", kEndDoc, kKept, Utf16Le(u"服务器不可达"), Status::kAnswered, u"服务器不可达"},
      {"refused without a reason", kEndDoc, kRefused, {}, Status::kAnswered, {}},
      {"discarded, the longest reason", kEndDoc, kDiscarded, Utf16Le(longest), Status::kAnswered, longest},
      {"a reason one unit too long", kEndDoc, kRefused, Utf16Le(longest + u"r"), Status::kBroken, {}},
      {"a body of odd length", kEndDoc, kKept, {0x41, 0x00, 0x42}, Status::kBroken, {}},
      {"a body on uploaded", kEndDoc, kAccepted, Utf16Le(u"x"), Status::kBroken, {}},
      {"an unknown outcome", kEndDoc, 260, {}, Status::kBroken, {}},
      {"a body on another kind's refusal", kStartPage, kRefused, Utf16Le(u"x"), Status::kBroken, {}},
      {"an outcome to another kind", kStartDoc, kKept, {}, Status::kBroken, {}},
      {"another kind refused", kEndPage, kRefused, {}, Status::kAnswered, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool open = false;
    const PipeReply reply = ExchangeWith(
        c.kind,
        [&](uint32_t id) { return RawReply(id, c.code, static_cast<uint32_t>(c.body.size()), c.body); },
        kEndDocReplyTimeoutMs, &open);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(open, c.status == Status::kAnswered) << "anything but an answer closes the connection";
    if (c.status == Status::kAnswered) {
      EXPECT_EQ(reply.code, c.code);
      EXPECT_EQ(reply.reason, c.reason);
    }
  }
}

// A header claiming far more than the bound is not read at all, and one
// whose id belongs to another request is not this exchange's answer.
TEST(PipeClientReply, AnExchangeWithoutAnAnswerSaysWhetherTheDaemonWentAwayOrWasSilent) {
  using namespace std::chrono;
  using namespace pipe_protocol;
  constexpr uint32_t kShortMs = 300;
  struct Case {
    const char* what;
    uint32_t kind;
    std::function<std::vector<uint8_t>(uint32_t)> answer;
    Status status;
    bool thenClose = false;
  } cases[] = {
      {"closed before the reply", kEndDoc, [](uint32_t) { return std::vector<uint8_t>(); }, Status::kLost},
      {"closed half-way through a reason", kEndDoc,
       [](uint32_t id) { return RawReply(id, kKept, 8, {0x41, 0}); }, Status::kLost, true},
      {"silent past EndDoc's bound", kEndDoc,
       [](uint32_t) {
         std::this_thread::sleep_for(milliseconds(kShortMs * 3));
         return std::vector<uint8_t>();
       },
       Status::kTimedOut},
      {"a length past any reply", kEndDoc, [](uint32_t id) { return RawReply(id, kRefused, kMaxMessageBody, {}); },
       Status::kBroken},
      {"another request's id", kStartDoc, [](uint32_t id) { return RawReply(id + 1, kAccepted, 0, {}); },
       Status::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = steady_clock::now();
    EXPECT_EQ(ExchangeWith(c.kind, c.answer, kShortMs, nullptr, c.thenClose).status, c.status);
    if (c.status == Status::kTimedOut) { EXPECT_GE(steady_clock::now() - start, milliseconds(kShortMs)); }
  }
  CPipeClient nobody(UniquePipeName(), geteuid());
  EXPECT_EQ(nobody.Exchange(kEndDoc, {}, 0, A4Portrait300()).status, Status::kNoDaemon);
}

// The test knob only ever shortens EndDoc's wait, within its bound.
TEST(PipeClientReply, TheEndDocWaitIsShortenedOnlyByAValueWithinItsBound) {
  using pipe_protocol::kEndDocReplyTimeoutMs;
  struct Case {
    const char* value;
    uint32_t ms;
  } cases[] = {
      {nullptr, kEndDocReplyTimeoutMs}, {"", kEndDocReplyTimeoutMs},     {"0", kEndDocReplyTimeoutMs},
      {"1", 1},                         {"3000", 3000},                  {"90000", 90000},
      {"90001", kEndDocReplyTimeoutMs}, {"-5", kEndDocReplyTimeoutMs},   {"3000ms", kEndDocReplyTimeoutMs},
      {"99999999999999999999", kEndDocReplyTimeoutMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    EXPECT_EQ(pipe_protocol::EndDocTimeoutFrom(c.value), c.ms);
  }
}

}  // namespace
