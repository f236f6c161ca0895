// The byte examples of docs/protocol.md, made by the project's own code.
// Every dump in the document is marked with a name; each is built here (the
// client's packets are captured from a real CVexaUserClient talking to a
// scripted loopback peer) and compared with the hex below, and the hex below
// is compared with the document, so neither can drift from the code.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake/PipeProtocol.h"
#include "platform/PrinterDriver.h"
#include "platform/TcpSocket.h"
#include "serialization/Packet.h"
#include "protocol/VexaUserClient.h"
#include "records/FileTransferRecords.h"
#include "records/Forminfo.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/OstreamOnPacket.h"

// A record with one member of each common wire type, for the encoding
// examples.
class CWireSample : public Serializable<CWireSample> {
 public:
  // An integer is written as its tag, a byte count and a base-128 number, low seven bits first.
  // The 300 set in the test becomes 09 02 AC 02: 0x2C plus 2 times 128.
  int32_t Count = 0;
  // A negative value goes out as its unsigned 32-bit pattern, so -1 takes the longest form for
  // this width, five bytes: FF FF FF FF 0F.
  int32_t Delta = 0;
  CString Name;
  // A date has a fixed eight-byte body: year in two bytes, low byte first, then month, day and
  // four zero bytes. 2026-12-21 gives EA 07 0C 15 00 00 00 00.
  DateStruct Day;
  // Shares the eight-byte layout of a date, with hour and minute after the day. The last two bytes
  // pack milliseconds above six bits of seconds: 250 * 64 + 15 = 16015 = 0x3E8F, written 8F 3E.
  TimestampStruct Stamp;
  // A time of day uses the timestamp layout too, with the date part filled as 1971-01-01 (B3 07 01
  // 01) before 08 1E 0F 00.
  TimeStruct Clock;
  uint64_t Big = 0;
  // A list opens with the marker FF FF FF FF 0F where a plain member has its byte count. Each
  // element then has tag 0, and a single 01 closes the list.
  std::vector<int32_t> Pages;
  // A nested record opens with the same marker as a list, but its members carry their own tags
  // from 9 up, and 01 ends it.
  CForminfo Form;
  VEXA_DECLARE_MEMBERS();
};

// The numbers are the tag bytes on the wire and the order here is the order written, so
// renumbering or moving a member changes kSample. The values 0 and 1 already appear in the stream
// as the element tag and the end mark.
VEXA_BEGIN_MEMBERS(CWireSample)
  VEXA_MEMBER(9, Count)
  VEXA_MEMBER(10, Delta)
  VEXA_MEMBER(11, Name)
  VEXA_MEMBER(12, Day)
  VEXA_MEMBER(13, Stamp)
  VEXA_MEMBER(14, Clock)
  VEXA_MEMBER(15, Big)
  VEXA_MEMBER(16, Pages)
  VEXA_MEMBER(17, Form)
VEXA_END_MEMBERS()

namespace {

using Bytes = std::vector<uint8_t>;

// Breaks the text after every 16 bytes, so a failed comparison shows rows like those of the dumps
// instead of one long line.
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += (i % 16) ? ' ' : '\n';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// Lower case is refused so that an annotation word such as "be" ends the bytes of a line. A
// two-letter upper-case word such as "BE" would still be read as a byte.
bool IsHexByte(const std::string& t) {
  return t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
         std::isxdigit(static_cast<unsigned char>(t[1])) && !std::islower(static_cast<unsigned char>(t[0])) &&
         !std::islower(static_cast<unsigned char>(t[1]));
}

// The bytes of a dump as the document writes them: per line, the leading
// tokens that are two upper-case hex digits, or NN*COUNT for COUNT copies of
// NN; the first other token starts the line's annotation.
Bytes ParseDump(const std::string& text) {
  Bytes out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream tokens(line);
    std::string t;
    while (tokens >> t) {
      // Without a star, find gives npos and substr returns the whole token, so plain and repeated
      // bytes take the same path. "00*508" splits into the byte 00 and the count 508.
      const size_t star = t.find('*');
      const std::string byte = t.substr(0, star);
      if (!IsHexByte(byte)) break;
      size_t count = 1;
      if (star != std::string::npos) {
        const std::string n = t.substr(star + 1);
        // The count is checked before std::stoul sees it, since stoul throws on text without a
        // number. A token such as "00*" or "00*x" therefore counts as annotation.
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) break;
        count = std::stoul(n);
      }
      out.insert(out.end(), count, static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
  }
  return out;
}

Bytes BytesOf(const CDataBuffer& packet) { return Bytes(packet.GetData(), packet.GetData() + packet.GetLength()); }

// Builds in the order the buffer needs: the header space with its code, then the members, then the
// seal, which comes last because the length and checksum depend on the finished body. A null body
// gives a packet of the header alone.
template <class R>
Bytes Packet(uint32_t id, uint32_t code, const R* body) {
  CDataBuffer packet;
  EXPECT_TRUE(BeginPacket(packet, code));
  if (body) {
    COstreamOnPacket out(packet);
    EXPECT_TRUE(WriteMembers(*body, out));
  }
  SealPacket(packet, id);
  return BytesOf(packet);
}

// The record type only satisfies the template; with a null body no member of it is written.
Bytes BareAnswer(uint32_t id, uint32_t code) { return Packet<CFileWriteReply>(id, code, nullptr); }

// --- the documented bytes ------------------------------------------------------

// A pipe reply: the worked header example.
const char kPipeReply[] = R"(
88 13 00 00 00 01 00 00 00 00 00 00 0F 76 7D 8C
)";

// The length counts bytes, not characters: "offline" is 7 UTF-16 units, so the header says 0E,
// which is 14. The text has no terminator.
const char kPipeEndDocKept[] = R"(
89 13 00 00 02 01 00 00 0E 00 00 00 2E 4A 22 B5
6F 00 66 00 66 00 6C 00 69 00 6E 00 65 00
)";

const char kPipeEndDocRefused[] = R"(
8A 13 00 00 01 01 00 00 16 00 00 00 4D E0 9E D9
6F 00 75 00 74 00 62 00 6F 00 78 00 20 00 66 00 75 00 6C 00 6C 00
)";

const char kPipeEndDocDiscarded[] = R"(
8B 13 00 00 03 01 00 00 0E 00 00 00 2F D4 B3 95
64 00 65 00 6C 00 65 00 74 00 65 00 64 00
)";

// The body has fixed-size parts: 520 bytes of zero-padded title (12 + 508), 4 bytes of job id and
// 220 bytes of device settings. Together that is 744, the E8 02 in the header.
const char kPipeStartDoc[] = R"(
88 13 00 00 00 00 00 00 E8 02 00 00 02 C0 45 3A
52 00 65 00 70 00 6F 00 72 00 74 00 00*508
07 00 00 00
56 00 65 00 78 00 61 00 50 00 72 00 69 00 6E 00 74 00 00*46
01 04 00 00 DC 00 00 00 0F 2D 01 00
01 00 09 00 9A 0B 34 08 00 00 02 00 00 00 2C 01 02 00 00 00 2C 01 00 00 00 00
41 00 34 00 00*60
00*54
)";

const char kSample[] = R"(
09 02 AC 02 0A 05 FF FF FF FF 0F 0B 04 61 00 62
00 0C 08 EA 07 0C 15 00 00 00 00 0D 08 EA 07 0C
15 0C 1E 8F 3E 0E 08 B3 07 01 01 08 1E 0F 00 0F
0A 80 80 80 80 80 80 80 80 80 01 10 FF FF FF FF
0F 00 01 01 00 01 02 01 11 FF FF FF FF 0F 09 01
00 0A 02 80 02 0B 00 01 01
)";

// The 12 bytes after tag 0E are the password "secret" in its enciphered form, two bytes per
// character. They depend on the cipher byte in force, so this dump holds only while that byte has
// its default.
const char kLoginRequest[] = R"(
02 00 00 00 00 01 00 00 2D 00 00 00 A7 24 C1 63
09 01 01 0A 01 00 0B 00 0C 00 0D 00 0E 0C 33 8A
45 1A 74 3A 11 53 AE 96 06 C9 0F 10 7A 00 68 00
61 00 6E 00 67 00 77 00 65 00 69 00 01
)";

const char kLoginAnswer[] = R"(
02 00 00 00 08 05 00 00 6B 00 00 00 E0 1C 14 FA
09 01 0C 0A 10 7A 00 68 00 61 00 6E 00 67 00 77
00 65 00 69 00 0B 04 20 5F 1F 4F 0C 05 FF FF FF
FF 0F 0D 00 0E 00 0F 00 10 01 00 11 08 C6 07 05
11 00 00 00 00 12 00 13 00 14 00 15 00 16 00 17
01 00 18 08 ED 07 0C 1F 00 00 00 00 19 02 E2 09
1A 01 00 1B 01 00 1C 01 00 1D 00 1E 01 00 1F 01
00 20 00 21 00 22 01 00 23 00 01
)";

const char kLoginRefused[] = R"(
08 00 00 00 05 05 00 00 00 00 00 00 52 91 01 67
)";

const char kFileCreate[] = R"(
03 00 00 00 00 10 00 00 14 00 00 00 99 48 EE B4
09 0E 6A 00 6F 00 62 00 2E 00 7A 00 69 00 70 00
0A 01 05 01
)";

// The cache value 65536 needs three base-128 bytes, 80 80 04, because 4 shifted left by 14 bits is
// 65536.
const char kFileCreateReply[] = R"(
03 00 00 00 05 10 00 00 0C 00 00 00 8D 39 A3 69
09 01 00 0A 03 80 80 04 0B 01 01 01
)";

// The body is not tagged: 16 fixed bytes come first and the file's bytes follow, so five bytes of
// data give a length of 0x15, which is 21.
const char kUploadChunk[] = R"(
04 00 00 00 02 10 00 00 15 00 00 00 0E C1 EF 3A
05 00 00 80 00 00 00 00 01 00 00 00 00 00 00 00
68 65 6C 6C 6F
)";

const char kUploadChunkReply[] = R"(
04 00 00 00 07 10 00 00 04 00 00 00 90 FF AA 9A
09 01 05 01
)";

// The same 16 fixed bytes with no data after them, which makes the length 0x10.
const char kUploadLastChunk[] = R"(
05 00 00 00 02 10 00 00 10 00 00 00 53 7D 94 96
00 00 00 80 00 00 00 00 01 00 00 00 00 00 00 00
)";

const char kStatisticsRequest[] = R"(
07 00 00 00 02 01 00 00 00 00 00 00 29 23 1F EB
)";

// The three 01 bytes at the end close, in turn, the row, the list of rows and the table record
// around them.
const char kStatisticsAnswer[] = R"(
07 00 00 00 21 05 00 00 28 00 00 00 5E E5 2F 0D
09 FF FF FF FF 0F 00 FF FF FF FF 0F 09 01 01 0A
01 03 0B 02 E2 09 0C 01 00 0D 01 00 0E 01 00 0F
01 00 10 01 11 01 01 01
)";

// The documented examples by the name that marks them in the document.
const std::map<std::string, const char*>& Examples() {
  static const std::map<std::string, const char*> examples = {
      {"pipe-reply", kPipeReply},
      {"pipe-enddoc-kept", kPipeEndDocKept},
      {"pipe-enddoc-refused", kPipeEndDocRefused},
      {"pipe-enddoc-discarded", kPipeEndDocDiscarded},
      {"pipe-startdoc", kPipeStartDoc},
      {"sample-record", kSample},
      {"login-request", kLoginRequest},
      {"login-answer", kLoginAnswer},
      {"login-refused", kLoginRefused},
      {"file-create", kFileCreate},
      {"file-create-reply", kFileCreateReply},
      {"upload-chunk", kUploadChunk},
      {"upload-chunk-reply", kUploadChunkReply},
      {"upload-last-chunk", kUploadLastChunk},
      {"statistics-request", kStatisticsRequest},
      {"statistics-answer", kStatisticsAnswer},
  };
  return examples;
}

// Both sides pass through Hex, so spacing, annotations and the NN*COUNT form play no part in the
// comparison. The second argument must already be raw bytes.
#define EXPECT_BYTES(documented, actual) EXPECT_EQ(Hex(ParseDump(documented)), Hex(actual))

// --- records the answers carry ------------------------------------------------

CUserinfo SampleUser() {
  // Members left unset go out with their defaults, so a changed default in CUserinfo alters
  // kLoginAnswer. The balance 1250 is the E2 09 there: 98 + 9 * 128.
  CUserinfo user;
  user.UserID = 12;
  user.Username = u"zhangwei";
  user.Aliasname = u"\u5F20\u4F1F";
  user.Birthday = DateStruct{1990, 5, 17};
  user.ExpireDate = DateStruct{2029, 12, 31};
  user.Balance = 1250;
  return user;
}

CJobsStatis SampleStatistics() {
  CJobsStatis row;
  row.Doctype = 1;
  row.TotalJobs = 3;
  row.Balance = 1250;
  row.TotalPages = 17;
  return row;
}

// --- a scripted server --------------------------------------------------------

// Accepts one connection, records every packet it receives and answers the
// n-th with the n-th scripted reply (nothing once the script is used up).
class CScriptedPeer {
 public:
  explicit CScriptedPeer(std::vector<Bytes> replies)
      : m_listen(platform::TcpSocket::Listen("127.0.0.1", 0)), m_replies(std::move(replies)) {
    m_thread = std::thread([this] { Serve(); });
  }
  ~CScriptedPeer() {
    {
      // Setting the flag and shutting the sockets under one lock closes the gap around Accept:
      // either Serve has already stored the connection and it is shut here, or Serve later sees
      // m_stopping and returns.
      std::lock_guard<std::mutex> hold(m_lock);
      m_stopping = true;
      m_listen.Shutdown();
      m_peer.Shutdown();
    }
    // Joined after the lock is released, since Serve takes the same lock and would otherwise never
    // finish.
    m_thread.join();
  }
  platform::SocketAddress Address() const { return platform::LoopbackAddress(m_listen.LocalPort()); }
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_received;
  }

 private:
  void Serve() {
    platform::TcpSocket peer = m_listen.Accept();
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_stopping || !peer.IsOpen()) return;
      m_peer = std::move(peer);
    }
    for (size_t n = 0;; ++n) {
      // The header is read first because only its length field tells how many body bytes follow.
      Bytes packet(CPacketHeader::kSize);
      if (!m_peer.ReadExact(packet.data(), packet.size())) return;
      const uint32_t length = CPacketHeader::Load(packet.data()).length;
      // Limits a body to 1 MiB, so a garbled length ends the session instead of causing a huge
      // allocation.
      if (length > (1u << 20)) return;
      packet.resize(CPacketHeader::kSize + length);
      if (length && !m_peer.ReadExact(packet.data() + CPacketHeader::kSize, length)) return;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded before the reply is written, so once the client has its answer, Received
        // already includes the packet that caused it.
        m_received.push_back(packet);
      }
      // Past the end of the script the loop goes on reading and recording, but sends nothing.
      if (n < m_replies.size() && !m_peer.WriteAll(m_replies[n].data(), m_replies[n].size())) return;
    }
  }

  platform::TcpSocket m_listen;
  platform::TcpSocket m_peer;
  std::vector<Bytes> m_replies;
  // Guards m_received, m_stopping and the storing of m_peer. The replies need no lock, as they are
  // set before the thread starts and only read afterwards.
  std::mutex m_lock;
  std::vector<Bytes> m_received;
  bool m_stopping = false;
  std::thread m_thread;
};

// --- the tests ----------------------------------------------------------------

TEST(WireExamplesTest, DocumentShowsTheseBytes) {
  std::ifstream file(VEXA_PROTOCOL_DOC);
  ASSERT_TRUE(file.is_open()) << VEXA_PROTOCOL_DOC;
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string doc = whole.str();
  // A dump is the fenced block after a line "<!-- wire: NAME -->".
  std::map<std::string, std::string> dumps;
  const std::string marker = "<!-- wire: ";
  for (size_t at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const std::string name = doc.substr(nameStart, doc.find(" -->", nameStart) - nameStart);
    const size_t open = doc.find("```", nameStart);
    // Skips the rest of the opening fence line, so a language name after the backquotes is not
    // read as part of the dump.
    const size_t body = doc.find('\n', open) + 1;
    const size_t close = doc.find("```", body);
    ASSERT_NE(close, std::string::npos) << name;
    // emplace keeps the first entry and reports false for a repeated name, which would otherwise
    // hide the second dump.
    EXPECT_TRUE(dumps.emplace(name, doc.substr(body, close - body)).second) << "twice: " << name;
  }
  for (const auto& [name, hex] : Examples()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(dumps.count(name)) << "not in the document";
    // Two dumps that both parse to nothing would compare equal, so an empty one has to fail on its
    // own.
    EXPECT_FALSE(ParseDump(hex).empty());
    EXPECT_EQ(Hex(ParseDump(dumps[name])), Hex(ParseDump(hex)));
  }
  for (const auto& entry : dumps) EXPECT_TRUE(Examples().count(entry.first)) << "not checked: " << entry.first;
}

// The structure starts zeroed because the dump shows its padding: the device name is 18 bytes of
// text and 46 zeros in a 64-byte field.
TEST(WireExamplesTest, PipeMessages) {
  DEVMODEW dm{};
  const std::u16string device = u"VexaPrint";
  std::memcpy(dm.dmDeviceName, device.data(), device.size() * 2);
  dm.dmSpecVersion = 0x0401;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_PRINTQUALITY |
                DM_COLOR | DM_YRESOLUTION | DM_FORMNAME;
  dm.dmOrientation = 1;
  dm.dmPaperSize = 9;
  dm.dmPaperLength = 2970;
  dm.dmPaperWidth = 2100;
  dm.dmCopies = 2;
  dm.dmPrintQuality = 300;
  dm.dmColor = 2;
  dm.dmYResolution = 300;
  dm.dmFormName[0] = u'A';
  dm.dmFormName[1] = u'4';
  pipe_protocol::Devmode block;
  std::memcpy(block.data(), &dm, block.size());

  const Bytes startDoc = pipe_protocol::BuildStartDoc(5000, u"Report", 7, block);
  EXPECT_BYTES(kPipeStartDoc, startDoc);
  pipe_protocol::Request parsed;
  ASSERT_TRUE(pipe_protocol::ParseRequest(startDoc.data(), startDoc.size(), parsed));
  EXPECT_EQ(parsed.text, u"Report");
  EXPECT_EQ(parsed.jobId, 7u);

  const auto reply = pipe_protocol::BuildReply(5000, pipe_protocol::kAccepted);
  EXPECT_BYTES(kPipeReply, Bytes(reply.begin(), reply.end()));
  // The checksum covers the first 12 header bytes, that is id, code and length, and leaves out its
  // own four.
  EXPECT_EQ(CPacketHeader::Crc32(reply.data(), 12), CPacketHeader::Load(reply.data()).crc);

  // EndDoc's outcomes, each as the daemon encodes the end handler's answer.
  struct Outcome {
    const char* dump;
    uint32_t id;
    EndDocAnswer answer;
  } outcomes[] = {
      {kPipeEndDocKept, 5001, EndDocAnswer::Kept("offline")},
      {kPipeEndDocRefused, 5002, EndDocAnswer::Refused("outbox full")},
      {kPipeEndDocDiscarded, 5003, EndDocAnswer::Discarded("deleted")},
  };
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.answer.reason);
    const Bytes bytes =
        pipe_protocol::BuildReply(o.id, pipe_protocol::EndDocReplyCode(o.answer), Utf8ToUtf16(o.answer.reason));
    EXPECT_BYTES(o.dump, bytes);
    pipe_protocol::Reply back;
    ASSERT_TRUE(pipe_protocol::ParseReply(pipe_protocol::kEndDoc, bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.reason, Utf8ToUtf16(o.answer.reason));
  }
}

TEST(WireExamplesTest, TaggedEncoding) {
  CWireSample sample;
  sample.Count = 300;
  sample.Delta = -1;
  sample.Name = u"ab";
  sample.Day = DateStruct{2026, 12, 21};
  sample.Stamp = TimestampStruct{2026, 12, 21, 12, 30, 15, 250};
  sample.Clock = TimeStruct{8, 30, 15};
  sample.Big = 0x8000000000000000ull;
  sample.Pages = {1, 2};
  CDataBuffer packet;
  ASSERT_TRUE(BeginPacket(packet, 0));
  COstreamOnPacket out(packet);
  ASSERT_TRUE(WriteMembers(sample, out));
  // Drops the header, so kSample documents the members alone and the packet needs no seal.
  const Bytes body(packet.GetData() + CPacketHeader::kSize, packet.GetData() + packet.GetLength());
  EXPECT_BYTES(kSample, body);

  // The documented bytes read back, with a member this side does not know
  // (tag 40, a string) skipped on the way.
  Bytes withUnknown = ParseDump(kSample);
  // Tag 0x28 is 40, followed by a count of 4 and the text "xy". The count is what lets a reader
  // step over a member it has no entry for.
  const Bytes unknown = {0x28, 0x04, 0x78, 0x00, 0x79, 0x00};
  withUnknown.insert(withUnknown.begin(), unknown.begin(), unknown.end());
  CDataBuffer in;
  uint8_t* p = in.SetLength(static_cast<uint32_t>(CPacketHeader::kSize + withUnknown.size()));
  ASSERT_NE(p, nullptr);
  // Reading the members succeeds with an all-zero header, length field included, so only the space
  // for it has to be there.
  std::memset(p, 0, CPacketHeader::kSize);
  std::memcpy(p + CPacketHeader::kSize, withUnknown.data(), withUnknown.size());
  CIstreamOnPacket stream(in);
  CWireSample back;
  ASSERT_TRUE(ReadMembers(back, stream));
  EXPECT_EQ(back.Count, 300);
  EXPECT_EQ(back.Delta, -1);
  EXPECT_EQ(back.Name, u"ab");
  EXPECT_EQ(back.Stamp, sample.Stamp);
  EXPECT_EQ(back.Clock, sample.Clock);
  EXPECT_EQ(back.Big, sample.Big);
  EXPECT_EQ(back.Pages, sample.Pages);
  // The sample never sets its form, so 256 is the record's own default, carried as 80 02.
  EXPECT_EQ(back.Form.PaperSize, 256);
}

// The client's packets, captured from a real session: log in, upload a
// five-byte file, ask for the statistics, and a login the server refuses.
TEST(WireExamplesTest, ClientSession) {
  CFileCreateReply created;
  created.CacheHit = 65536;
  created.SessionId = 1;
  CFileWriteReply written;
  written.Written = 5;
  CFileWriteReply closed;
  CDataTable<CJobsStatis> statistics;
  statistics.Add(SampleStatistics());
  // The answers are first built by the simulator's means, to check the
  // documented answer bytes against the code as well.
  const CUserinfo user = SampleUser();
  EXPECT_BYTES(kLoginAnswer, Packet(2, response::kUserinfo, &user));
  EXPECT_BYTES(kFileCreateReply, Packet(3, response::kFileCreateReply, &created));
  EXPECT_BYTES(kUploadChunkReply, Packet(4, response::kFileWriteReply, &written));
  EXPECT_BYTES(kStatisticsAnswer, Packet(7, response::kJobsStatisTable, &statistics));
  EXPECT_BYTES(kLoginRefused, BareAnswer(8, response::kWrongPassword));

  // Replies are matched by position, not by content, so the client calls below must stay in this
  // order. Each reply also carries the id of the request it answers, which is why the ids are
  // fixed numbers.
  CScriptedPeer peer({ParseDump(kLoginAnswer), ParseDump(kFileCreateReply), ParseDump(kUploadChunkReply),
                      Packet(5, response::kFileWriteReply, &closed), ParseDump(kStatisticsAnswer),
                      ParseDump(kLoginRefused)});
  CVexaUserClient client;
  client.SetTimeout(5000);
  ASSERT_TRUE(client.Connect(peer.Address(), 16));

  CUserinfo answered;
  EXPECT_EQ(client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), answered).Status(),
            response::kUserinfo);
  EXPECT_EQ(answered.Aliasname, u"\u5F20\u4F1F");
  EXPECT_EQ(answered.ExpireDate, (DateStruct{2029, 12, 31}));
  // SampleUser sets no sex, so this is the default of -1 after a trip through its five-byte form.
  EXPECT_EQ(answered.Sex, -1);
  std::istringstream file("hello");
  // One call makes three exchanges: create the file, send the five bytes, then send the empty last
  // chunk. They use up the second to fourth replies.
  EXPECT_TRUE(client.UploadFile(file, u"job.zip", GetNullProgress()));
  CDataTable<CJobsStatis> rows;
  EXPECT_TRUE(client.QueryStatistics(rows, GetNullProgress()));
  ASSERT_EQ(rows.GetCount(), 1u);
  EXPECT_EQ(rows.GetAt(0)->TotalPages, 17);
  EXPECT_EQ(client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"wrong"), answered).Status(),
            response::kWrongPassword);
  client.Disconnect();

  const std::vector<Bytes> sent = peer.Received();
  // Must hold before the indexing below. The sixth packet is the refused login, which is counted
  // but has no dump of its own.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_BYTES(kLoginRequest, sent[0]);
  EXPECT_BYTES(kFileCreate, sent[1]);
  EXPECT_BYTES(kUploadChunk, sent[2]);
  EXPECT_BYTES(kUploadLastChunk, sent[3]);
  EXPECT_BYTES(kStatisticsRequest, sent[4]);
}

}  // namespace
