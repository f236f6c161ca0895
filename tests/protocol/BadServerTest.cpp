// Whatever a broken server sends, the client neither crashes nor hangs: the
// connection ends or the bytes are dropped, the waiting command fails, and
// the next connection works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/ScratchFolder.h"
#include "platform/TcpSocket.h"
#include "platform/TempFile.h"
#include "platform/Wait.h"
#include "protocol/ClientLimits.h"
#include "protocol/Commands.h"
#include "records/FileTransferRecords.h"
#include "serialization/Packet.h"
#include "protocol/VexaUserClient.h"
#include "serialization/OstreamOnPacket.h"
#include "settings/Settings.h"

namespace {

// Drives the real client against loopback servers that answer wrongly: bytes that are no packet,
// packets that do not fit the request, files larger than allowed or announced, and an answer that
// comes too slowly. The helpers build packets and read requests. Each server follows its script on
// a thread of its own, while the test thread issues commands and checks the result, the link and
// the file left on disk. Client limits outlive the test that sets them, so they have to be put
// back. A server thread can only be joined once its client has gone.
std::string Header(uint32_t id, uint32_t code, uint32_t length) {
  // The fourth member starts at zero, and Seal completes the header before Store writes it out. A
  // broken answer built on this header is therefore wrong in its length or body, not in its seal.
  CPacketHeader h{id, code, length, 0};
  h.Seal();
  std::string s(16, '\0');
  h.Store(reinterpret_cast<uint8_t*>(s.data()));
  return s;
}

// Builds a well-formed answer around any record: the body is written between BeginPacket and
// SealPacket, and the request's id goes in last.
template <class R>
std::string Reply(uint32_t id, uint32_t code, const R& record) {
  CDataBuffer packet;
  BeginPacket(packet, code);
  COstreamOnPacket out(packet);
  WriteMembers(record, out);
  SealPacket(packet, id);
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

// The 55 is a marker: a fresh CGlobaloption holds 0 there, so a test can tell a decoded answer
// from a record nobody filled.
std::string Options(uint32_t id, uint32_t code) {
  CGlobaloption options;
  options.LeastBalance = 55;
  return Reply(id, code, options);
}

// One request as the server reads it: header and body.
bool ReadRequest(platform::TcpSocket& socket, CPacketHeader& header) {
  uint8_t head[16];
  if (!socket.ReadExact(head, 16)) return false;
  header = CPacketHeader::Load(head);
  std::string body(header.length, '\0');
  // A request without a body counts as read once its header is in; no further read is tried for
  // it.
  return header.length == 0 || socket.ReadExact(body.data(), body.size());
}

// Answers the first request of the first connection with the given bytes
// (built from the request's id), then serves the next connection properly.
class CBadServer {
 public:
  // The socket listens before the thread starts, so Address() gives a usable port as soon as the
  // constructor returns, even if the thread has not reached Accept yet.
  CBadServer(std::function<std::string(uint32_t id)> answer, bool closeAfter)
      : m_listen(platform::TcpSocket::Listen("127.0.0.1", 0)) {
    m_thread = std::thread([this, answer, closeAfter] {
      platform::TcpSocket first = m_listen.Accept();
      uint8_t head[16];
      // Reading a header alone is enough here, because the query for the global options has no
      // body that would be left in the stream.
      if (!first.ReadExact(head, 16)) return;
      const std::string bytes = answer(CPacketHeader::Load(head).id);
      first.WriteAll(bytes.data(), bytes.size());
      // The truncated packet needs this: with the stream ended, the client learns that the other
      // 95 of the 100 announced bytes will not come.
      if (closeAfter) first.Shutdown();
      platform::TcpSocket second = m_listen.Accept();
      // The first connection is held until the client has come back for the second. In the cases
      // without closeAfter, a link that ends was therefore ended by the client and not by this
      // server.
      first.Close();
      // Runs until the client disconnects, which makes ReadExact fail and lets the thread finish.
      while (second.ReadExact(head, 16)) {
        const std::string good = Options(CPacketHeader::Load(head).id, response::kGlobaloption);
        second.WriteAll(good.data(), good.size());
      }
    });
  }
  // Shutdown wakes a thread still blocked in Accept; the join then keeps the listening socket
  // alive until the thread has stopped using it. A thread already serving the second connection
  // stops only when the client closes it.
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
    // Tells lost framing from a bad packet. Garbage, a truncated packet and a huge length leave no
    // packet end to resume from, so the link must go. The other three are whole packets with good
    // headers: the client can drop one and read on at the next.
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
    // An answer under an unknown id leaves the command waiting until this time-out, so it bounds
    // how long such a case takes.
    client.SetTimeout(300);
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    CGlobaloption options;
    EXPECT_FALSE(client.QueryGlobalOptions(options, GetNullProgress()));
    // The failed query must leave the record as it was; the 55 expected after reconnecting shows
    // that the same record can be filled.
    EXPECT_EQ(options.LeastBalance, 0);
    if (c.connectionEnds) {
      // The command may return before the client shows the link as ended, so this polls for up to
      // 100 times 10 ms, about a second.
      for (int i = 0; i < 100 && client.IsConnected(); ++i) platform::SleepMs(10);
    }
    EXPECT_EQ(client.IsConnected(), !c.connectionEnds);
    client.Disconnect();
    // The same client object is used again, so anything the broken answer left behind in it would
    // spoil this second connection.
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
    EXPECT_EQ(options.LeastBalance, 55);
    client.Disconnect();
  }
}

// A server that offers a file of the size it announces and then sends
// `deliver` bytes of it, whatever it announced. Counts the chunks asked for
// and the closes.
class CDownloadServer {
 public:
  // Must not be zero: the client closes only a real session, so with 0 the Closes() check after a
  // refusal could not hold.
  static constexpr uint64_t kSession = 9;

  // Serves a single connection. The running total stays local to the thread, while the two
  // counters are atomic because the test thread reads them during the link's life.
  CDownloadServer(uint64_t announced, uint64_t deliver)
      : m_listen(platform::TcpSocket::Listen("127.0.0.1", 0)) {
    m_thread = std::thread([this, announced, deliver] {
      platform::TcpSocket peer = m_listen.Accept();
      uint64_t sent = 0;
      CPacketHeader request;
      while (ReadRequest(peer, request)) {
        std::string answer;
        switch (request.code) {
          case command::kDownloadJob:
          case command::kDownloadUpgrade:
          case command::kFileClose:
            // A close is counted and then gets the same bare success as the two commands that
            // start a download.
            if (request.code == command::kFileClose) ++m_closes;
            answer = Header(request.id, response::kSuccess, 0);
            break;
          case command::kFileOpen: {
            CFileOpenReply reply;
            reply.Filesize = announced;
            reply.SessionId = kSession;
            answer = Reply(request.id, response::kFileOpenReply, reply);
            break;
          }
          case command::kFileRead: {
            ++m_reads;
            // Because sent never passes deliver, the subtraction cannot wrap; once all is
            // delivered, n is 0. With deliver at 165536 the chunks are 65536, 65536 and 34464
            // bytes. Against an announced 100000 the second one already brings the total to
            // 131072, which is the overrun.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(deliver - sent, 65536));
            // A chunk's body opens with its byte count as four little-endian bytes, so a full
            // chunk makes a packet body of 65540 bytes.
            std::string chunk(4, '\0');
            CPacketHeader::StoreLe32(reinterpret_cast<uint8_t*>(chunk.data()), n);
            chunk.append(n, '\x5A');
            sent += n;
            answer = Header(request.id, response::kFileChunk, static_cast<uint32_t>(chunk.size())) + chunk;
            break;
          }
          default:
            answer = Header(request.id, response::kFailure, 0);
        }
        if (!peer.WriteAll(answer.data(), answer.size())) return;
      }
    });
  }
  // The listener's shutdown does not end an accepted connection. The client must have
  // disconnected, or been destroyed, for the read loop to stop and the join to return.
  ~CDownloadServer() {
    m_listen.Shutdown();
    m_thread.join();
  }
  platform::SocketAddress Address() const { return platform::LoopbackAddress(m_listen.LocalPort()); }
  int Reads() const { return m_reads.load(); }
  int Closes() const { return m_closes.load(); }

 private:
  platform::TcpSocket m_listen;
  std::atomic<int> m_reads{0};
  std::atomic<int> m_closes{0};
  std::thread m_thread;
};

// The clients' download bounds, set for one test and put back.
class DownloadBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved ahead of the assertion, since GoogleTest runs TearDown even after a fatal failure in
    // SetUp and would otherwise put back limits never read.
    m_saved = GetClientLimits();
    ASSERT_TRUE(m_folder.Create("/tmp", "vexa-bad-server"));
  }
  void TearDown() override { SetClientLimits(m_saved); }
  std::string Path(const char* name) const { return m_folder.Path() + "/" + name; }

 private:
  CClientLimits m_saved;
  platform::ScratchFolder m_folder;
};

// A missing file gives UINT64_MAX and an empty one gives 0, so a test can tell a download that
// never made its file from one that made it and wrote nothing. The error_code overload keeps a
// missing file from throwing.
uint64_t SizeOrMinus(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? UINT64_MAX : size;
}

// A hostile server announces any size and sends more than it announced:
// the cap of the download's kind decides before a byte is asked for or
// written (the file is not even created); an over-delivery ends the link
// and its partial file goes.
TEST_F(DownloadBoundsTest, DownloadsAreHeldToTheirCapAndToWhatWasAnnounced) {
  // More than one chunk of 65536 bytes, so a download at the cap takes two reads and an excess of
  // one byte shows up only in the second.
  constexpr uint64_t kCap = 100000;
  constexpr uint64_t kDefault = 0;  // the settings' own cap
  struct Case {
    const char* name;
    bool update;
    uint64_t cap;
    uint64_t announced;
    uint64_t deliver;
    DownloadResult expected;
  } cases[] = {
      {"job package at the cap", false, kCap, kCap, kCap, DownloadResult::kDone},
      {"job package one byte past the cap", false, kCap, kCap + 1, kCap + 1, DownloadResult::kRefusedTooLarge},
      {"update at the cap", true, kCap, kCap, kCap, DownloadResult::kDone},
      {"update one byte past the cap", true, kCap, kCap + 1, kCap + 1, DownloadResult::kRefusedTooLarge},
      {"update of 600 MiB against the default", true, kDefault, 600u << 20, 600u << 20,
       DownloadResult::kRefusedTooLarge},
      {"job package of 300 MiB against the default", false, kDefault, 300u << 20, 300u << 20,
       DownloadResult::kRefusedTooLarge},
      {"job package delivering one byte more", false, kCap, kCap, kCap + 1, DownloadResult::kRefusedOverrun},
      {"update delivering a chunk more", true, kCap, kCap, kCap + 65536, DownloadResult::kRefusedOverrun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClientLimits limits;
    // With no disk floor, a refusal here can only come from the cap, however full the disk of the
    // machine is.
    limits.minFreeDiskBytes = 0;
    // The conditional picks which member is assigned, so the cap of the other kind keeps its
    // default. Rows with kDefault change neither and test the defaults themselves.
    if (c.cap != kDefault) (c.update ? limits.maxUpdateBytes : limits.maxJobPackageBytes) = c.cap;
    SetClientLimits(limits);
    CDownloadServer server(c.announced, c.deliver);
    CVexaUserClient client;
    client.SetTimeout(2000);
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    const std::string path = Path(c.update ? "update.bin" : "job.zip");
    // The cases share two file names, so a file left by an earlier row would pass for this row's
    // result.
    std::filesystem::remove(path);
    const CommandResult result = c.update ? client.DownloadUpgrade(7, Utf8ToUtf16(path), GetNullProgress())
                                          : client.DownloadJob(7, Utf8ToUtf16(path), GetNullProgress());
    EXPECT_EQ(result.Ok(), c.expected == DownloadResult::kDone) << result.Describe();
    // A download over its cap or the disk floor says so in its result too.
    const bool overBound =
        c.expected == DownloadResult::kRefusedTooLarge || c.expected == DownloadResult::kRefusedDiskSpace;
    // An overrun is not a bound that was set beforehand, so it must fail with some other cause.
    EXPECT_EQ(result.GetCause() == CommandResult::Cause::kOverBound, overBound) << result.Describe();
    EXPECT_EQ(client.GetLastDownloadResult(), c.expected) << DownloadResultText(client.GetLastDownloadResult());
    switch (c.expected) {
      case DownloadResult::kDone:
        EXPECT_EQ(SizeOrMinus(path), c.announced);
        break;
      case DownloadResult::kRefusedTooLarge:
        EXPECT_EQ(server.Reads(), 0);  // not a chunk asked for
        EXPECT_EQ(SizeOrMinus(path), UINT64_MAX);
        EXPECT_EQ(server.Closes(), 1);  // the server's session is ended
        // Nothing was sent that the client had not asked for, so a refusal up front leaves the
        // link usable.
        EXPECT_TRUE(client.IsConnected());
        break;
      // In this table only the overrun gets here; unlike a refusal up front, it costs the client
      // its link.
      default:
        EXPECT_EQ(SizeOrMinus(path), UINT64_MAX);  // the partial file is gone
        EXPECT_FALSE(client.IsConnected());
        break;
    }
    client.Disconnect();
  }
}

// The free-space floor: through the seam at its exact bound, then the
// system's own answer against a floor no disk can meet.
TEST_F(DownloadBoundsTest, ADownloadThatWouldFillTheDiskIsRefused) {
  constexpr uint64_t kAnnounced = 50000;
  constexpr uint64_t kFloor = 1000;
  struct Case {
    const char* name;
    // No value stands for a system that cannot tell, which must be refused as well. With 49999
    // bytes free for a file of 50000, an unsigned free minus size would wrap to a huge number, so
    // that row guards the order of the arithmetic.
    std::optional<uint64_t> free;
    DownloadResult expected;
  } cases[] = {
      {"leaves the floor", kAnnounced + kFloor, DownloadResult::kDone},
      {"one byte short of the floor", kAnnounced + kFloor - 1, DownloadResult::kRefusedDiskSpace},
      {"less free than the file", kAnnounced - 1, DownloadResult::kRefusedDiskSpace},
      {"free space unknown", std::nullopt, DownloadResult::kRefusedDiskSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDownloadServer server(kAnnounced, kAnnounced);
    CVexaUserClient client;
    ASSERT_TRUE(client.Connect(server.Address(), 16));
    std::string asked;
    CDownloadLimits limits;
    // The file just meets its cap, which leaves the free space as the only ground for a refusal.
    limits.maxBytes = kAnnounced;
    limits.minFreeBytes = kFloor;
    limits.freeSpace = [&](const std::string& folder) {
      asked = folder;
      return c.free;
    };
    const std::string path = Path("job.zip");
    std::filesystem::remove(path);
    // Called directly, without the job command before it, so that the limits come from the
    // argument and the free space from the lambda.
    EXPECT_EQ(client.DownloadToFile(u"job.zip", path, limits, GetNullProgress()), c.expected);
    // The question must be about the folder the file goes to, since another folder may lie on
    // another disk.
    EXPECT_EQ(asked, std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(SizeOrMinus(path), c.expected == DownloadResult::kDone ? kAnnounced : UINT64_MAX);
    EXPECT_EQ(server.Reads() > 0, c.expected == DownloadResult::kDone);
    client.Disconnect();
  }

  CClientLimits floor;
  // This is 2 to the power of 62, far above any disk yet low enough that adding the file's 50000
  // bytes stays within 64 bits.
  floor.minFreeDiskBytes = uint64_t{1} << 62;
  SetClientLimits(floor);
  CDownloadServer server(kAnnounced, kAnnounced);
  CVexaUserClient client;
  ASSERT_TRUE(client.Connect(server.Address(), 16));
  // A file the user chose keeps what it held.
  const std::string path = Path("saved.zip");
  { std::ofstream(path, std::ios::binary) << "the older download"; }
  EXPECT_FALSE(client.DownloadJob(7, Utf8ToUtf16(path), GetNullProgress()));
  EXPECT_EQ(client.GetLastDownloadResult(), DownloadResult::kRefusedDiskSpace);
  // The text written above is 18 bytes long, so the refusal came before the file was opened for
  // writing.
  EXPECT_EQ(SizeOrMinus(path), 18u);
  EXPECT_EQ(server.Reads(), 0);
}

// A server that answers a byte at a time, each before the time-out of
// silence: the request still fails as timed out at its deadline, and the
// link goes on as after any time-out (the late answer is dropped).
TEST(BadServerTest, AnAnswerTrickledAByteAtATimeMeetsTheDeadline) {
  const CClientLimits saved = GetClientLimits();
  CClientLimits limits = saved;
  // Longer than the 1000 ms of silence set below and reached after about six bytes at 400 ms each,
  // so the deadline is what ends the wait.
  limits.deadlineMs = 2500;
  SetClientLimits(limits);
  platform::TcpSocket listen = platform::TcpSocket::Listen("127.0.0.1", 0);
  // Set once the time-out has been seen, so that the server stops trickling and sends the rest in
  // one go.
  std::atomic<bool> release{false};
  std::thread serverThread([&] {
    platform::TcpSocket peer = listen.Accept();
    CPacketHeader request;
    if (!ReadRequest(peer, request)) return;
    const std::string answer = Options(request.id, response::kGlobaloption);
    // The header at once, then the body one byte every 400 ms.
    size_t sent = 16;
    if (!peer.WriteAll(answer.data(), sent)) return;
    while (sent < answer.size() && !release.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      if (!peer.WriteAll(answer.data() + sent++, 1)) return;
    }
    // The late answer has to be completed: otherwise the client would take the start of the next
    // answer for the missing end of this body.
    if (!peer.WriteAll(answer.data() + sent, answer.size() - sent)) return;
    while (ReadRequest(peer, request)) {
      const std::string good = Options(request.id, response::kGlobaloption);
      if (!peer.WriteAll(good.data(), good.size())) return;
    }
  });
  {
    CVexaUserClient client;
    // The client was built under the short deadline and keeps it. Putting the limits back at once
    // means that a later failure in this test cannot pass them on to the next.
    SetClientLimits(saved);
    client.SetTimeout(1000);
    ASSERT_TRUE(client.Connect(platform::LoopbackAddress(listen.LocalPort()), 16));
    // The exchange is done by hand because the test needs the status that Wait returns, to tell a
    // time-out from another failure.
    CDataBuffer packet;
    ASSERT_TRUE(BeginPacket(packet, command::kQueryGlobalOptions));
    CGlobaloption options;
    CRecordOutput<CGlobaloption> output(options);
    const auto start = std::chrono::steady_clock::now();
    uint32_t status = 0;
    {
      // The request lives only in this block, which ends before release is set, so the rest of the
      // late answer arrives with no request waiting for it.
      CPendingRequest request(client.GetRequestTable(), &output, response::kGlobaloption);
      ASSERT_TRUE(client.Exchange(packet, request));
      status = request.Wait(GetNullProgress(), client.GetTimeout());
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    release.store(true);
    EXPECT_EQ(status, response::kTimedOut);
    // The whole answer takes 400 ms a byte.
    EXPECT_GT(Options(0, response::kGlobaloption).size() - 16, 2500u / 400);
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(options.LeastBalance, 0);
    EXPECT_TRUE(client.IsConnected());
    // The server may still sleep up to 400 ms before it sends the rest and reads this query, which
    // fits within the 1000 ms time-out.
    EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
    EXPECT_EQ(options.LeastBalance, 55);
    client.Disconnect();
  }
  // The client is gone by now, so the thread's read loop ends; the shutdown covers a thread that
  // is still in Accept. The join must come before the locals that the thread uses by reference go
  // away.
  listen.Shutdown();
  serverThread.join();
}

}  // namespace
