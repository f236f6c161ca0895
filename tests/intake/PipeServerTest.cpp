// The daemon's pipe server, driven byte for byte by a raw client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <cstring>
#include <fstream>
#include <thread>

#include "intake/PipeProtocol.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/PrinterDriver.h"
#include "platform/Tick.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/support/JobRecorder.h"

using pipe_protocol::Devmode;

namespace {

// Runs a daemon inside the test process and speaks to it over its socket, so a test sees both the
// reply bytes and the daemon's own state. The fixture gives each test a scratch package folder and
// a unique pipe name, starts the daemon before the body and stops it afterwards. A test then
// connects, writes requests built by pipe_protocol, and checks the replies, the handlers' records
// or the connection and job counts. The last test needs its address taken before the daemon
// starts, so it does without the fixture.
class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder();
    daemon.SetPackageFolder(scratch);
    name = UniquePipeName();
    // Start gets the name with the Windows pipe prefix while Connect uses the bare one, so both
    // forms must lead to the same socket address.
    ASSERT_TRUE(daemon.Start(Utf8ToUtf16("\\\\.\\pipe\\" + name)));
  }
  // Stopping comes first, so that the daemon is no longer using the folder when it is removed.
  void TearDown() override {
    daemon.Stop();
    RemoveFolder(scratch);
  }
  platform::UnixSocket Connect() { return ConnectToDaemon(name); }

  CVexaPrintDaemon daemon;
  std::string name;
  std::string scratch;
};

}  // namespace

TEST_F(PipeServerTest, ReassemblesRequestDeliveredInPieces) {
  platform::UnixSocket client = Connect();
  const auto request = pipe_protocol::BuildStartDoc(5000, u"Pieces", 3, A4Portrait300());
  // 16 bytes of header and 744 of body. The pieces below add up to this: 1 byte splits the header,
  // 15 complete it, and 744 bring the whole body.
  ASSERT_EQ(request.size(), 760u);
  size_t offset = 0;
  for (size_t piece : {1u, 15u, 744u}) {
    ASSERT_TRUE(client.WriteAll(request.data() + offset, piece));
    offset += piece;
    platform::SleepMs(20);  // paces the pieces apart; nothing is checked after it
  }
  const auto reply = ReadReply(client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 5000u);
  EXPECT_EQ(reply->code, pipe_protocol::kAccepted);
  EXPECT_EQ(reply->length, 0u);
  EXPECT_TRUE(reply->IsSealed());
}

TEST_F(PipeServerTest, MalformedRequestsEndTheConnectionUnanswered) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong crc",
       [] {
         auto r = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 1, A4Portrait300());
         // Byte 12 lies in the last four of the 16 header bytes, after id, code and length, so
         // only the seal is wrong.
         r[12] ^= 0xFF;
         return r;
       }()},
      {"body shorter than its kind", [] {
         auto r = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 2, A4Portrait300());
         // The body is cut to 100 bytes and the header sealed again with that length, so the crc
         // holds and only the size is wrong for a StartPage.
         r.resize(16 + 100);
         CPacketHeader h = CPacketHeader::Load(r.data());
         h.length = 100;
         h.Seal();
         h.Store(r.data());
         return r;
       }()},
      {"length beyond 64 KiB", [] {
         std::vector<uint8_t> r(16);
         // 65537 bytes announced, one past the limit, and none sent: the daemon has to give up on
         // the header alone instead of waiting for a body.
         CPacketHeader h{3, pipe_protocol::kEndDoc, 64 * 1024 + 1, 0};
         h.Seal();
         h.Store(r.data());
         return r;
       }()},
  };
  for (const Case& c : cases) {
    // A fresh connection for each case, since the one before was ended by its request.
    platform::UnixSocket client = Connect();
    ASSERT_TRUE(client.WriteAll(c.bytes.data(), c.bytes.size())) << c.what;
    uint8_t byte;
    // Closed (or reset, when request bytes were left unread) without a reply.
    EXPECT_LE(client.ReadSome(&byte, 1), 0) << c.what;
  }
  // The daemon drops a connection in its own time after the close, so the count is polled, not
  // read once.
  ASSERT_TRUE(WaitForConnections(daemon, 0));
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
}

// An unknown kind is passed over whole, up to the longest body read (one
// byte more ends the connection, see above).
TEST_F(PipeServerTest, UnknownCodeGetsNoReplyAndTheNextRequestIsAnswered) {
  for (const uint32_t bodyLength : {uint32_t{220}, pipe_protocol::kMaxMessageBody}) {
    SCOPED_TRACE(bodyLength);
    platform::UnixSocket client = Connect();
    const std::vector<uint8_t> body(bodyLength, 0x5A);
    const CDataBuffer unknown = BuildPacket(7, 11, body.data(), bodyLength);
    ASSERT_TRUE(client.WriteAll(unknown.GetData(), unknown.GetLength()));
    const auto next = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 12, A4Portrait300());
    ASSERT_TRUE(client.WriteAll(next.data(), next.size()));
    // ReadReply takes the first packet that arrives, so id 12 here also shows that nothing was
    // sent for the unknown request before it.
    const auto reply = ReadReply(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 12u);
    EXPECT_EQ(reply->code, pipe_protocol::kAccepted);
  }
}

TEST_F(PipeServerTest, EndPageBeforeStartDocIsRefusedAndItsPageReleased) {
  platform::UnixSocket client = Connect();
  platform::SealedFile page = SealedPage(PngPage("early"));
  EXPECT_EQ(ExchangeWithDescriptors(client, pipe_protocol::BuildEndPage(1, u"early", A4Portrait300()), {page.Fd()}),
            pipe_protocol::kRefused);
  // Answered, so the daemon's copy of the descriptor is closed by now: ours
  // is the only one.
  struct stat st {};
  ASSERT_EQ(fstat(page.Fd(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  int copies = 0;
  // The daemon shares this process, so a descriptor it kept would be listed here too. It would
  // have another number than ours, hence the comparison by inode and device; a leaked one would
  // make the count 2.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat other {};
    copies += stat(e.path().c_str(), &other) == 0 && other.st_ino == st.st_ino && other.st_dev == st.st_dev;
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(PipeServerTest, StartDocIsRefusedWhenTheHandlerSaysNo) {
  JobRecorder recorder;
  recorder.Bind(daemon);
  recorder.SetStartAnswer(0);
  platform::UnixSocket client = Connect();
  EXPECT_EQ(Exchange(client, pipe_protocol::BuildStartDoc(1, u"No", 1, A4Portrait300())), pipe_protocol::kRefused);
  // The name was recorded, so the refusal came from the handler's 0 and not from a check ahead of
  // it.
  EXPECT_EQ(recorder.StartedNames(), std::vector<std::u16string>{u"No"});
}

// The reply to EndDoc carries the end handler's answer: uploaded in the
// bytes of earlier releases, the other outcomes with their reason, cut to
// the bound without splitting a character.
TEST_F(PipeServerTest, EndDocIsAnsweredWithTheHandlersOutcomeAndItsReason) {
  // The test thread sets the answer while the daemon calls OnEndDoc, so both go through the lock.
  struct Handler {
    std::mutex lock;
    EndDocAnswer answer;
    void Set(EndDocAnswer a) {
      std::lock_guard<std::mutex> guard(lock);
      answer = std::move(a);
    }
    EndDocAnswer OnEndDoc(CPrintJob& job) {
      job.DeletePackageFile();
      std::lock_guard<std::mutex> guard(lock);
      return answer;
    }
  } handler;
  daemon.m_endDoc = MakeDelegate(&handler, &Handler::OnEndDoc);
  const std::u16string longest(pipe_protocol::kMaxReasonUnits, u'k');
  // A pair whose second half would be the unit past the bound.
  const std::u16string pairAtBound = std::u16string(pipe_protocol::kMaxReasonUnits - 1, u'p') + u"\U0001F5A8";
  struct Case {
    EndDocAnswer answer;
    uint32_t code;
    std::u16string reason;
  } cases[] = {
      {EndDocAnswer::Uploaded(), pipe_protocol::kAccepted, u""},
      {EndDocAnswer::Kept("the server cannot be reached"), pipe_protocol::kKept, u"the server cannot be reached"},
      {EndDocAnswer::Refused("the outbox is full (100 jobs)"), pipe_protocol::kRefused,
       u"the outbox is full (100 jobs)"},
      {EndDocAnswer::Discarded("deleted by the user"), pipe_protocol::kDiscarded, u"deleted by the user"},
      {EndDocAnswer::Kept(Utf16ToUtf8(longest + u"cut")), pipe_protocol::kKept, longest},
      {EndDocAnswer::Refused(Utf16ToUtf8(pairAtBound)), pipe_protocol::kRefused,
       pairAtBound.substr(0, pairAtBound.size() - 2)},
  };
  // All cases share this connection, so each outcome, a refusal included, must leave it fit for
  // the next document.
  platform::UnixSocket client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    handler.Set(c.answer);
    ASSERT_EQ(Exchange(client, pipe_protocol::BuildStartDoc(1, u"Doc", 1, A4Portrait300())), pipe_protocol::kAccepted);
    const auto end = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 77, A4Portrait300());
    ASSERT_TRUE(client.WriteAll(end.data(), end.size()));
    std::vector<uint8_t> expected = pipe_protocol::BuildReply(77, c.code, c.reason);
    std::vector<uint8_t> got(expected.size());
    ASSERT_TRUE(client.ReadExactWithin(got.data(), got.size(), kGenerousWaitMs));
    EXPECT_EQ(got, expected);
    // The length counts bytes, two for each UTF-16 unit: "deleted by the user" has 19 units and
    // gives 38, an uploaded job gives 0.
    EXPECT_EQ(CPacketHeader::Load(got.data()).length, c.reason.size() * 2);
    EXPECT_EQ(platform::UnreadBytes(client.Fd()), 0u) << "nothing after the reason";
  }
}

TEST_F(PipeServerTest, LongDocumentNameArrivesCutTo259Characters) {
  JobRecorder recorder;
  recorder.Bind(daemon);
  platform::UnixSocket client = Connect();
  const std::u16string longName(300, u'n');
  EXPECT_EQ(Exchange(client, pipe_protocol::BuildStartDoc(1, longName, 1, A4Portrait300())), pipe_protocol::kAccepted);
  // The overlong name does not get the document refused; the handler sees the first 259 of its 300
  // units.
  EXPECT_EQ(recorder.StartedNames(), std::vector<std::u16string>{longName.substr(0, 259)});
}

TEST_F(PipeServerTest, TwoClientsAreServedStrictlyOneRequestAtATime) {
  struct Slow {
    std::atomic<int> inside{0}, overlap{0}, calls{0};
    int OnStartPage(CPrintJob&) {
      // fetch_add returns the count before the call, so anything but 0 means another request is
      // still in the handler. The sleep that follows keeps the handler occupied long enough for
      // the other client's request to run into it.
      if (inside.fetch_add(1) != 0) ++overlap;
      platform::SleepMs(5);
      inside.fetch_sub(1);
      ++calls;
      return 1;
    }
  } slow;
  daemon.m_startPage = MakeDelegate(&slow, &Slow::OnStartPage);
  auto run = [&](uint32_t base) {
    platform::UnixSocket client = Connect();
    for (uint32_t i = 0; i < 20; ++i) {
      // The two clients use ids 100 to 119 and 200 to 219. Exchange returns 0 on a foreign id, so
      // a reply sent to the wrong client fails here as well.
      EXPECT_EQ(Exchange(client, pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, base + i, A4Portrait300())),
                pipe_protocol::kAccepted);
    }
  };
  std::thread a(run, 100), b(run, 200);
  a.join();
  b.join();
  EXPECT_EQ(slow.calls.load(), 40);
  EXPECT_EQ(slow.overlap.load(), 0);
}

TEST_F(PipeServerTest, ClientThatConnectsAndClosesAtOnceLeavesNothingBehind) {
  for (int i = 0; i < 5; ++i) {
    // Closed by its destructor at the end of each round, without a byte sent.
    platform::UnixSocket client = Connect();
    ASSERT_TRUE(client.IsOpen());
  }
  ASSERT_TRUE(WaitForConnections(daemon, 0));
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
}

TEST_F(PipeServerTest, StopReturnsWithAnIdleClientConnected) {
  platform::UnixSocket client = Connect();
  // A finished exchange proves that the daemon has taken the connection, so Stop meets a client
  // that is being served and not one still waiting to be accepted.
  EXPECT_EQ(Exchange(client, pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 1, A4Portrait300())),
            pipe_protocol::kAccepted);
  ASSERT_TRUE(WaitForConnections(daemon, 1));
  daemon.Stop();
  EXPECT_EQ(daemon.GetConnectionCount(), 0u);
  uint8_t byte;
  EXPECT_LE(client.ReadSome(&byte, 1), 0);
  // A second start on the same name works again after a stop.
  ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name)));
}

TEST(PipeServerAddress, ATakenAddressIsReportedNamingItsHolderAndTakenOnceFree) {
  const std::string name = UniquePipeName();
  const std::string address = pipe_protocol::PipeAddress(name, geteuid());
  // Held by pointer so that the test can close the listener midway with reset.
  auto holder = std::make_unique<platform::UnixSocket>(platform::UnixSocket::Listen(address));
  ASSERT_TRUE(holder->IsOpen());
  // Declared before the daemon, so it outlives the delegate bound to it. The lock is there because
  // notices may be added while the test thread is counting them.
  struct Notices {
    std::mutex lock;
    std::vector<std::string> texts;
    int OnProblem(void*, CEventArgs* args) {
      std::lock_guard<std::mutex> guard(lock);
      texts.push_back(static_cast<CPipeProblemEventArgs*>(args)->problem);
      return 0;
    }
    size_t Count() {
      std::lock_guard<std::mutex> guard(lock);
      return texts.size();
    }
  } notices;
  CVexaPrintDaemon daemon;
  daemon.PipeUnavailable.Add(MakeDelegate(&notices, &Notices::OnProblem));
  // Start succeeds although the address is taken; the trouble is told only through
  // PipeUnavailable, and the daemon goes on trying.
  ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name)));
  ASSERT_TRUE(WaitUntil([&] { return notices.Count() != 0; }));
  ASSERT_EQ(notices.Count(), 1u);
  EXPECT_NE(notices.texts[0].find(address), std::string::npos) << notices.texts[0];
  // The holder is a socket of this very process, so the uid named must be our own.
  EXPECT_NE(notices.texts[0].find("uid " + std::to_string(geteuid())), std::string::npos) << notices.texts[0];

  // Once the holder lets go, the daemon takes its address and serves.
  holder.reset();
  const auto request = pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 3, A4Portrait300());
  // Until the daemon's next try succeeds, connecting or exchanging may fail, and Exchange then
  // returns 0. Each round therefore starts over with a new client.
  EXPECT_TRUE(WaitUntil([&] {
    platform::UnixSocket client = ConnectToDaemon(name);
    return Exchange(client, request) == pipe_protocol::kAccepted;
  }));
  EXPECT_EQ(notices.Count(), 1u) << "reported once, not at every retry";
  daemon.Stop();
}
