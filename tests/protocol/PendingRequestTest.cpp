// Framing, matching and waiting of requests, driven without a socket.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "protocol/DownloadOutput.h"
#include "protocol/MessagePump.h"
#include "serialization/Packet.h"
#include "protocol/PendingRequest.h"
#include "protocol/ResponseCodes.h"
#include "records/Globaloption.h"
#include "records/Jobinfo.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "serialization/OstreamOnPacket.h"
#include "tests/protocol/ReceiveFeeder.h"

namespace {

// Builds a packet the way a server would answer. A null body leaves the bare header, and sealing
// comes last because it completes the header for the finished content.
template <class R>
std::string Response(uint32_t id, uint32_t code, const R* body) {
  CDataBuffer packet;
  BeginPacket(packet, code);
  if (body) {
    COstreamOnPacket out(packet);
    EXPECT_TRUE(WriteMembers(*body, out));
  }
  SealPacket(packet, id);
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

std::string Wire(const CDataBuffer& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

// The record type only satisfies the template: a null pointer gives the compiler nothing to deduce
// R from.
std::string Empty(uint32_t id, uint32_t code) { return Response<CGlobaloption>(id, code, nullptr); }

// A file chunk is the 16-byte header, a little-endian 32-bit length and then the data. The claimed
// length is independent of the data, so a test can make them disagree: Chunk(2, 9, "abc") is 23
// bytes long and claims 9 data bytes where 3 follow.
std::string Chunk(uint32_t id, uint32_t claimed, const std::string& data) {
  CDataBuffer packet;
  BeginPacket(packet, response::kFileChunk);
  uint8_t* p = packet.SetLength(20 + static_cast<uint32_t>(data.size()));
  CPacketHeader::StoreLe32(p + 16, claimed);
  std::memcpy(p + 20, data.data(), data.size());
  SealPacket(packet, id);
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

TEST(PendingRequestTest, SequenceStartsAtTwoAndWrapsWithin28Bits) {
  CPendingRequestTable fresh;
  CPendingRequest first(fresh, nullptr, response::kSuccess);
  EXPECT_EQ(first.GetSequence(), 2u);
  // The constructor takes the number before the next one to hand out, so this table stands one
  // step short of the largest 28-bit value and the wrap to 0 shows at once.
  CPendingRequestTable old(0x0FFFFFFE);
  EXPECT_EQ(old.NextSequence(), 0x0FFFFFFFu);
  EXPECT_EQ(old.NextSequence(), 0u);
  EXPECT_EQ(old.NextSequence(), 1u);
}

TEST(PendingRequestTest, ReassemblesResponsesDeliveredInPieces) {
  CGlobaloption sent;
  sent.LeastBalance = 4242;
  sent.EditPassword = u"可以";
  // The feeder cycles through each list. One byte at a time splits every field, {3, 7} falls
  // across field borders, and {15, 1, 2} stops one byte short of the 16-byte header and then
  // completes it. The last list lets a read take all that it asked for.
  for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {3, 7}, {15, 1, 2}, {1u << 20}}) {
    CPendingRequestTable table;
    CGlobaloption got;
    CRecordOutput<CGlobaloption> output(got);
    CPendingRequest request(table, &output, response::kGlobaloption);
    CReceiveFeeder feeder(table);
    // An empty 1280 for nobody first: complete right after its header.
    ASSERT_TRUE(feeder.Feed(Empty(99, response::kSuccess) + Response(request.GetSequence(), response::kGlobaloption, &sent),
                            pieces));
    EXPECT_EQ(request.Wait(GetNullProgress(), 1000), response::kGlobaloption);
    EXPECT_EQ(got.LeastBalance, 4242);
    EXPECT_EQ(got.EditPassword, u"可以");
  }
}

TEST(PendingRequestTest, FramingErrorsEndTheConnectionWithoutDelivery) {
  std::string badCrc = Empty(2, response::kSuccess);
  // Byte 12 begins the fourth header field, the crc; the other fields stay as they were.
  badCrc[12] ^= 1;
  std::string huge = Empty(2, response::kSuccess);
  {
    // The length is 67,108,865, one more than 64 MiB. Sealing gives this header a matching crc, so
    // the length is the only thing wrong with it. No body follows, as the header alone must be
    // enough to refuse it.
    CPacketHeader h{2, response::kSuccess, (64u << 20) + 1, 0};
    h.Seal();
    h.Store(reinterpret_cast<uint8_t*>(huge.data()));
  }
  struct Case {
    const char* name;
    // Every case uses id 2, the first sequence of a fresh table, so each packet is addressed to
    // the waiting request. The last one carries 11 bytes for an output announced as 10.
    std::string bytes;
  } cases[] = {
      {"damaged header crc", badCrc},
      {"length beyond the bound", huge},
      {"chunk longer than its packet", Chunk(2, 9, "abc")},
      {"chunk without a length", Empty(2, response::kFileChunk)},
      {"chunk past the announced size", Chunk(2, 11, "hello world")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPendingRequestTable table;
    std::ostringstream file;
    CDownloadOutput output(file, 10);
    // The request expects the very code that the case carries, so a refusal comes from the framing
    // and not from an unexpected code.
    CPendingRequest request(table, &output, c.bytes == badCrc || c.bytes == huge ? response::kSuccess : response::kFileChunk);
    CReceiveFeeder feeder(table);
    EXPECT_FALSE(feeder.Feed(c.bytes));
    // A sound header that claims too much tells its request so; the rest
    // leave it waiting until the link's end answers it.
    EXPECT_EQ(request.Wait(GetNullProgress(), 100), c.bytes == huge ? response::kTooLong : response::kTimedOut);
    // Nothing is written even in part: of the 11-byte chunk, not even the 10 bytes that would fit.
    EXPECT_EQ(file.str(), "");
  }
}

TEST(PendingRequestTest, ResponsesAreMatchedByCodeAndSequence) {
  CPendingRequestTable table;
  CGlobaloption options;
  // A value that the answer for the other sequence does not carry (it has 1), so a wrong delivery
  // would show.
  options.LeastBalance = 7;
  CRecordOutput<CGlobaloption> output(options);
  CPendingRequest request(table, &output, response::kGlobaloption);
  CUserinfo user;
  user.UserID = 5;
  CGlobaloption other;
  other.LeastBalance = 1;
  CReceiveFeeder feeder(table);
  // For an unknown sequence: dropped. With a code the request does not
  // expect: completes it without touching its output.
  ASSERT_TRUE(feeder.Feed(Response(request.GetSequence() + 1, response::kGlobaloption, &other)));
  EXPECT_EQ(options.LeastBalance, 7);
  ASSERT_TRUE(feeder.Feed(Response(request.GetSequence(), response::kUserinfo, &user)));
  EXPECT_EQ(request.Wait(GetNullProgress(), 1000), response::kUserinfo);
  EXPECT_EQ(options.LeastBalance, 7);
}

TEST(PendingRequestTest, BodyThatDoesNotDecodeFailsTheRequest) {
  CPendingRequestTable table;
  CGlobaloption options;
  CRecordOutput<CGlobaloption> output(options);
  CPendingRequest request(table, &output, response::kGlobaloption);
  std::string packet = Empty(request.GetSequence(), response::kGlobaloption);
  CDataBuffer withBody(packet.data(), 16);
  withBody.SetLength(16 + 5);
  std::memset(withBody.GetWritableData() + 16, 0xFF, 5);  // a tag that claims more than is there
  // Sealed again because the body grew from 0 to 5 bytes. Under the old header those 5 bytes would
  // count as the start of the next packet.
  SealPacket(withBody, request.GetSequence());
  CReceiveFeeder feeder(table);
  // Feeding still succeeds: a body that does not decode fails its own request but leaves the
  // connection up, unlike a framing error.
  ASSERT_TRUE(feeder.Feed(std::string(reinterpret_cast<const char*>(withBody.GetData()), withBody.GetLength())));
  EXPECT_EQ(request.Wait(GetNullProgress(), 1000), response::kFailure);
}

TEST(PendingRequestTest, RearmedRequestIgnoresAnswersToItsOldSequence) {
  CPendingRequestTable table;
  std::ostringstream file;
  // Room for both three-byte chunks, so it is the sequence alone, and not the size, that keeps
  // "old" out of the file.
  CDownloadOutput output(file, 6);
  CPendingRequest request(table, &output, response::kFileChunk);
  const uint32_t old = request.GetSequence();
  request.Rearm();
  EXPECT_NE(request.GetSequence(), old);
  // Rearming replaces the request's entry; a leftover one would make the count 2 and let the old
  // answer through.
  EXPECT_EQ(table.GetCount(), 1u);
  CReceiveFeeder feeder(table);
  ASSERT_TRUE(feeder.Feed(Chunk(old, 3, "old") + Chunk(request.GetSequence(), 3, "new")));
  EXPECT_EQ(request.Wait(GetNullProgress(), 1000), response::kFileChunk);
  EXPECT_EQ(file.str(), "new");
  EXPECT_EQ(output.GetLastLength(), 3u);
}

TEST(PendingRequestTest, WaitEndsByTimeOutOrCancellation) {
  CPendingRequestTable table;
  CPendingRequest request(table, nullptr, response::kSuccess);
  EXPECT_EQ(request.Wait(GetNullProgress(), 300), response::kTimedOut);
  CProgressBase cancelled;
  // Cancelled before the wait begins, with a time-out of 5 s, so the result can only come from
  // noticing the cancellation.
  cancelled.SetCancelled(1);
  CPendingRequest second(table, nullptr, response::kSuccess);
  EXPECT_EQ(second.Wait(cancelled, 5000), response::kCancelled);
  EXPECT_TRUE(cancelled.IsMarquee());
  // The shared null progress cannot be cancelled by anyone.
  GetNullProgress().SetCancelled(1);
  EXPECT_EQ(GetNullProgress().IsCancelled(), 0);
}

TEST(PendingRequestTest, ArrivingDataKeepsTheRequestAlivePastItsTimeOut) {
  CPendingRequestTable table;
  table.SetDeadline(60000);  // the silence is what this is about
  CPendingRequest request(table, nullptr, response::kSuccess);
  int pumped = 0;
  SetThreadMessagePump([&] { ++pumped; });
  std::thread receiver([&] {
    // Eight steps of 100 ms make about 800 ms, well past the 300 ms time-out, while each silence
    // stays below it.
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      table.Touch(request.GetSequence() | 0x30000000);  // upper bits are not part of it
    }
    table.Complete(request.GetSequence(), response::kSuccess);
  });
  EXPECT_EQ(request.Wait(GetNullProgress(), 300), response::kSuccess);
  receiver.join();
  // The pump captures a local by reference, so it must be taken off this thread before the test
  // returns.
  SetThreadMessagePump(nullptr);
  EXPECT_GT(pumped, 3);  // messages were processed between the steps
}

TEST(PendingRequestTest, ArrivingDataDoesNotOutlastTheDeadline) {
  // Data every 50 ms for 5 s, then the answer: the deadline comes first,
  // whether set or taken from the time-out; a rearmed request starts again.
  struct Case {
    const char* what;
    uint32_t deadline;
    // Both time-outs are well above the 50 ms between touches, so silence never ends the wait. In
    // the first case the deadline of 600 ms does; in the second a deadline of 0 means that one is
    // derived from the time-out of 200 ms.
    uint32_t timeout;
  } cases[] = {{"deadline set", 600, 300}, {"deadline from the time-out", 0, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPendingRequestTable table;
    table.SetDeadline(c.deadline);
    CPendingRequest request(table, nullptr, response::kSuccess);
    // Atomic because this thread sets it while the receiver reads it. It spares the test the rest
    // of the 5 s once the wait has ended.
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
      for (int i = 0; i < 100 && !stop.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        table.Touch(request.GetSequence());
      }
      table.Complete(request.GetSequence(), response::kSuccess);
    });
    EXPECT_EQ(request.Wait(GetNullProgress(), c.timeout), response::kTimedOut);
    stop.store(true);
    // The receiver still uses the table and the request, so it must finish before they leave
    // scope.
    receiver.join();
  }
  CPendingRequestTable table;
  table.SetDeadline(300);
  CPendingRequest request(table, nullptr, response::kSuccess);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // By now 400 ms have passed, more than the 300 ms deadline. The answer comes 150 ms after this
  // call, in time only if the deadline is counted anew from here.
  request.Rearm();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    table.Complete(request.GetSequence(), response::kSuccess);
  });
  EXPECT_EQ(request.Wait(GetNullProgress(), 1000), response::kSuccess);
  late.join();
}

// The result has to be kept in the request: a wait that relied on being woken would miss a
// completion that came first and time out.
TEST(PendingRequestTest, AnswerBeforeTheWaitIsNotLost) {
  CPendingRequestTable table;
  CPendingRequest request(table, nullptr, response::kSuccess);
  table.Complete(request.GetSequence(), response::kSuccess);
  EXPECT_EQ(request.Wait(GetNullProgress(), 100), response::kSuccess);
}

}  // namespace

namespace {

std::string JobTableResponse(uint32_t id, const CDataTable<CJobinfo>& jobs) {
  return Response(id, response::kJobinfoTable, &jobs);
}

// Numbers vary only within narrow ranges and the texts are fixed, so that rows take about the same
// room on the wire; the row count below is worked out from row 0. For i = 301 the job is 100301,
// the user 2001 and the pages 22.
CJobinfo RealJob(int i) {
  CJobinfo j;
  j.JobID = 100000 + i;
  j.UserID = 2000 + i % 300;
  j.Docname = u"季度报告 - 最终版.docx";
  j.SubmitTime = {2024, 5, 17, 9, 30, 12, 250};
  j.TotalPages = 1 + i % 40;
  j.Formname = u"A4";
  j.FilePath = u"D:\\PrintStore\\2024\\jobs\\00012345.zip";
  j.ComputerName = u"OFFICE-PC-042";
  j.IP = u"192.168.10.42";
  j.Username = u"user0042";
  j.CardNO = u"6222000000012345";
  j.AccountNO = u"AC000042";
  j.UserCode = u"U00042";
  j.Termname = u"图书馆 3 楼打印点";
  return j;
}

// Delivers a prepared response to a new request and returns the code it ends with, or 0 if the
// connection was ended. The request's sequence is known only here, so the id is written into a
// copy of the header, which is then sealed again to keep its crc valid.
uint32_t WaitForTable(const std::string& response, CDataTable<CJobinfo>& got) {
  CPendingRequestTable table;
  CRecordOutput<CDataTable<CJobinfo>> output(got);
  CPendingRequest request(table, &output, response::kJobinfoTable);
  CReceiveFeeder feeder(table);
  std::string bytes = response;
  CPacketHeader h = CPacketHeader::Load(reinterpret_cast<const uint8_t*>(bytes.data()));
  h.id = request.GetSequence();
  h.Seal();
  h.Store(reinterpret_cast<uint8_t*>(bytes.data()));
  if (!feeder.Feed(bytes)) return 0;
  return request.Wait(GetNullProgress(), 10000);
}

}  // namespace

// A body of empty rows, seven bytes each on the wire, must not make us hold
// a record per row: it fails once the rows would pass the memory bound,
// while the largest real answer (a body at the length bound) still reads.
TEST(PendingRequestTest, ResponsesDecodeWithinTheMemoryBound) {
  {
    // The smallest row count whose records together exceed the memory bound: the division rounds
    // down and the 1 steps past it.
    const size_t rows = kMaxResponseElementMemory / sizeof(CJobinfo) + 1;
    std::string body = "\x09\xFF\xFF\xFF\xFF\x0F";
    body.reserve(body.size() + rows * 7 + 2);
    // The length is given because the row starts with a zero byte, at which a plain C string would
    // end.
    for (size_t i = 0; i < rows; ++i) body.append("\x00\xFF\xFF\xFF\xFF\x0F\x01", 7);
    body.append("\x01\x01");
    const std::string response = Wire(BuildPacket(response::kJobinfoTable, 2, body.data(), static_cast<uint32_t>(body.size())));
    CDataTable<CJobinfo> got;
    EXPECT_EQ(WaitForTable(response, got), response::kFailure);
  }
  {
    CDataTable<CJobinfo> one;
    one.Add(RealJob(0));
    // The size of one row on the wire: a one-row response less the 16-byte header and the 8 bytes
    // around the rows, matching the 6 before and 2 after them in the body built by hand above.
    const size_t perRow = JobTableResponse(2, one).size() - 16 - 8;
    CDataTable<CJobinfo> jobs;
    // The 64 bytes held back leave room for what surrounds the rows, and rounding down keeps the
    // total under the bound.
    const size_t rows = (CPendingRequestTable::kMaxBodyLength - 64) / perRow;
    for (size_t i = 0; i < rows; ++i) jobs.Add(RealJob(static_cast<int>(i)));
    const std::string response = JobTableResponse(2, jobs);
    ASSERT_LE(response.size() - 16, CPendingRequestTable::kMaxBodyLength);
    // Guards the test itself: the body must come within two rows of the bound, or the case would
    // no longer stand for the largest answer.
    ASSERT_GT(response.size() - 16, CPendingRequestTable::kMaxBodyLength - 2 * perRow);
    CDataTable<CJobinfo> got;
    EXPECT_EQ(WaitForTable(response, got), response::kJobinfoTable);
    EXPECT_EQ(got.GetCount(), rows);
  }
}
