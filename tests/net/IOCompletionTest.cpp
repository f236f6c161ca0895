/*
 * Runs the completion port, its worker threads and the I/O records over socket pairs. A record is
 * issued as a read or write and, while that is pending, belongs to the port; the completion brings
 * it back, and Echo issues it again or lets it go. Records keep their connection alive: when the
 * last one is released the connection ends and its closed handler fires, which ClosedCounter
 * counts. A connection needs its port and closed handler set and its descriptor associated before
 * the first issue.
 */
#include "net/IOCompletion.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/ConnectionBase.h"
#include "net/IoData.h"
#include "platform/Wait.h"
#include "tests/support/Wait.h"

namespace {

// A connection that echoes what it reads, in the way the pipe server will
// run its connections: zero-byte read, read of what is waiting, write back.
class EchoConnection final : public CConnectionBase {
 public:
  explicit EchoConnection(int fd) : CConnectionBase(fd) {}
};

struct ClosedCounter {
  std::atomic<int> closed{0};
  std::atomic<void*> lastSender{nullptr};
  int OnClosed(void* sender, CEventArgs* args) {
    EXPECT_NE(args, nullptr);
    // Stored before the count goes up, so a thread that sees the new count also sees the sender.
    lastSender = sender;
    ++closed;
    return 0;
  }
};

// The completion rules, as the pipe server applies them, for an echo of
// 4-byte messages: zero-byte read, read of the message, write it back.
void Echo(uint32_t error, uint32_t bytes, platform::Overlapped* overlapped) {
  // Takes the record back from the port. Every path that does not release it again frees it, and
  // with it its hold on the connection.
  std::unique_ptr<CIoData> rec(CIoData::FromOverlapped(overlapped));
  switch (rec->Complete(error, bytes)) {
    case CIoData::Outcome::kWriteFinished:
    case CIoData::Outcome::kEndOfStream:
      return;  // rec released here
    case CIoData::Outcome::kWriteMore:
      // Once the write is pending another worker may already have the record, so the pointer is
      // given up and the record is not touched again.
      if (IssueWrite(*rec) == kIoPending) rec.release();
      return;
    case CIoData::Outcome::kReadData:
      // The zero-byte read has only told that something is waiting, so the record now asks for a
      // whole message. If the peer has closed instead, this read completes with 0 bytes.
      if (rec->kind == CIoData::kZeroByteRead) {
        rec->done = 0;
        rec->total = 4;
        if (IssueRead(*rec) == kIoPending) rec.release();
        return;
      }
      // A message in pieces: after 3 of 4 bytes the same record reads the missing one.
      if (rec->done < rec->total) {
        if (IssueRead(*rec) == kIoPending) rec.release();
        return;
      }
      // The echo gets a record of its own, so the read record can go back to waiting while the
      // write is under way. Buffer and total are handed over before the read record's counts are
      // cleared.
      auto write = CIoData::Create(rec->connection, CIoData::kWrite);
      write->buffer = rec->buffer;  // shares the bytes
      write->total = rec->total;
      if (IssueWrite(*write) == kIoPending) write.release();
      rec->done = rec->total = 0;
      if (IssueRead(*rec) == kIoPending) rec.release();
      return;
  }
}

class IOCompletionTest : public ::testing::Test {
 protected:
  // The completion handler is set before the workers start, so no completion can find it unset.
  // The connection is never deleted here; it ends through its records.
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    engineSide = sv[0];
    peer = sv[1];
    io.SetCompletionHandler(MakeDelegate(this, &IOCompletionTest::OnCompletion));
    ASSERT_TRUE(io.Create());
    ASSERT_TRUE(io.StartWorkers(1));
    connection = new EchoConnection(engineSide);
    connection->SetPort(io.GetPort());
    connection->SetClosedHandler(MakeDelegate(&counter, &ClosedCounter::OnClosed));
    ASSERT_TRUE(io.Associate(engineSide, reinterpret_cast<uintptr_t>(connection)));
  }
  // The order matters: closing the peer ends a pending read, a worker then releases the last
  // record, and only after that may the workers be stopped.
  void TearDown() override {
    if (peer >= 0) close(peer);
    WaitClosed();
    io.Shutdown();
  }
  void WaitClosed() { EXPECT_TRUE(WaitUntil([&] { return counter.closed > 0; })); }

  int OnCompletion(uint32_t error, uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped) {
    EXPECT_EQ(key, reinterpret_cast<uintptr_t>(connection));
    // Kind and counts are noted before Echo runs, since Echo may free the record or issue it
    // again.
    const CIoData* rec = CIoData::FromOverlapped(overlapped);
    {
      std::lock_guard<std::mutex> guard(seenLock);
      seen.push_back({rec->kind, error, bytes});
    }
    Echo(error, bytes, overlapped);
    return 0;
  }

  struct Seen {
    uint32_t kind, error, bytes;
  };
  CIOCompletion io;
  ClosedCounter counter;
  EchoConnection* connection = nullptr;
  int engineSide = -1, peer = -1;
  std::mutex seenLock;
  std::vector<Seen> seen;
};

}  // namespace

TEST(IOCompletionWorkers, CountZeroMeansTwiceTheProcessorsPlusTwo) {
  EXPECT_EQ(CIOCompletion::DefaultWorkerCount(4), 10);
  CIOCompletion io;
  ASSERT_TRUE(io.Create());
  // Zero picks the count from this machine's processors; with 4 it would be 4 * 2 + 2 = 10.
  io.StartWorkers(0);
  EXPECT_EQ(io.GetWorkerCount(), static_cast<size_t>(CIOCompletion::DefaultWorkerCount(std::thread::hardware_concurrency())));
  EXPECT_TRUE(io.Shutdown());
}

TEST(IOCompletionWorkers, ShutdownWithNothingOutstandingEndsEveryWorker) {
  CIOCompletion io;
  EXPECT_FALSE(io.Shutdown());  // no port yet
  ASSERT_TRUE(io.Create());
  io.StartWorkers(3);
  io.StartWorkers(-1);  // none more
  EXPECT_EQ(io.GetWorkerCount(), 3u);
  EXPECT_TRUE(io.Shutdown());
  EXPECT_EQ(io.GetWorkerCount(), 0u);
  // Shutdown also gives up the port, which is why the second call fails like the one before
  // Create.
  EXPECT_EQ(io.GetPort(), nullptr);
  EXPECT_FALSE(io.Shutdown());
}

TEST(IoData, CompletionRulesByKind) {
  struct Case {
    uint32_t kind, total, error, bytes;
    CIoData::Outcome outcome;
  } cases[] = {
      {CIoData::kZeroByteRead, 0, 0, 0, CIoData::Outcome::kReadData},  // data is waiting
      {CIoData::kRead, 8, 0, 0, CIoData::Outcome::kEndOfStream},       // peer closed
      {CIoData::kRead, 8, 0, 3, CIoData::Outcome::kReadData},
      {CIoData::kRead, 8, 104, 3, CIoData::Outcome::kEndOfStream},
      {CIoData::kWrite, 8, 0, 8, CIoData::Outcome::kWriteFinished},
      {CIoData::kWrite, 8, 0, 5, CIoData::Outcome::kWriteMore},
      {CIoData::kWrite, 8, 0, 0, CIoData::Outcome::kEndOfStream},
      {CIoData::kWrite, 8, 32, 0, CIoData::Outcome::kEndOfStream},
  };
  ClosedCounter counter;
  // No socket is needed: Complete judges only the kind, the counts and the error passed to it.
  auto* connection = new EchoConnection(-1);
  connection->SetClosedHandler(MakeDelegate(&counter, &ClosedCounter::OnClosed));
  // Holds the connection through the loop; without it the first case's record would be the last
  // one and end the connection.
  auto keeper = CIoData::Create(connection, CIoData::kRead);
  // A read of 3 out of 8 bytes is already data to handle, while a write of 5 out of 8 must go on.
  // An error ends the stream even when bytes came with it.
  for (const Case& c : cases) {
    auto rec = CIoData::Create(connection, static_cast<CIoData::Kind>(c.kind));
    rec->total = c.total;
    EXPECT_EQ(rec->Complete(c.error, c.bytes), c.outcome) << c.kind << " " << c.error << " " << c.bytes;
  }
  EXPECT_EQ(counter.closed.load(), 0);
  keeper.reset();  // the last record ends the connection
  EXPECT_EQ(counter.closed.load(), 1);
}

TEST_F(IOCompletionTest, EchoesThroughZeroByteAndExactReads) {
  auto rec = CIoData::Create(connection, CIoData::kRead);
  // The record's total is still 0, so the echo starts with a zero-byte read.
  ASSERT_EQ(IssueRead(*rec), kIoPending);
  rec.release();
  for (const char* msg : {"ping", "pong", "abcd"}) {
    ASSERT_EQ(write(peer, msg, 4), 4);
    char back[4];
    ASSERT_EQ(recv(peer, back, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::memcmp(back, msg, 4), 0);
  }
  EXPECT_EQ(counter.closed.load(), 0);
  close(peer);
  // Keeps TearDown from closing the descriptor number a second time.
  peer = -1;
  WaitClosed();
  EXPECT_EQ(counter.closed.load(), 1);
  EXPECT_EQ(counter.lastSender.load(), connection);
  // The last completion was the 0-byte read that told the end of the stream.
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().kind, static_cast<uint32_t>(CIoData::kRead));
  EXPECT_EQ(seen.back().bytes, 0u);
}

TEST_F(IOCompletionTest, FailedWriteReleasingTheLastRecordClosesTheConnectionOnce) {
  close(peer);
  peer = -1;
  auto write = CIoData::Create(connection, CIoData::kWrite);
  write->buffer = CDataBuffer("data", 4);
  write->total = 4;
  // The peer is gone, yet the write is accepted as pending; the failure arrives with the
  // completion.
  ASSERT_EQ(IssueWrite(*write), kIoPending);
  write.release();
  WaitClosed();
  // Leaves time for a second closed event, which the wait above would not notice.
  platform::SleepMs(20);
  EXPECT_EQ(counter.closed.load(), 1);
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].error, 0u);
}

TEST_F(IOCompletionTest, ClosingTheHandleAbortsThePendingReadAndEndsTheConnection) {
  auto rec = CIoData::Create(connection, CIoData::kRead);
  ASSERT_EQ(IssueRead(*rec), kIoPending);
  rec.release();
  // The peer stays open, so only this call can end the read. It must still complete, with the
  // aborted error, or its record would never be released.
  EXPECT_TRUE(connection->CloseHandle());
  WaitClosed();
  EXPECT_EQ(counter.closed.load(), 1);
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, platform::kErrorOperationAborted);
}

TEST_F(IOCompletionTest, IssueOnAClosedHandleReportsTheFaultStatus) {
  auto keep = CIoData::Create(connection, CIoData::kRead);  // keeps the connection alive
  connection->CloseHandle();
  auto rec = CIoData::Create(connection, CIoData::kRead);
  rec->total = 4;
  // Nothing is pending after a fault, so the record stays with the caller, who may use it again or
  // free it.
  EXPECT_EQ(IssueRead(*rec), kReadFault);
  rec->total = 4;
  EXPECT_EQ(IssueWrite(*rec), kWriteFault);
  rec.reset();
  // The second record is gone but the first still holds the connection, although its handle is
  // closed.
  EXPECT_EQ(counter.closed.load(), 0);
  keep.reset();
  EXPECT_EQ(counter.closed.load(), 1);
}

TEST(IoData, IssueReadWithTotalZeroIsAZeroByteReadIntoAnEmptyBuffer) {
  CIOCompletion io;  // no workers: the test dequeues itself
  ASSERT_TRUE(io.Create());
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ClosedCounter counter;
  auto* connection = new EchoConnection(sv[0]);
  connection->SetPort(io.GetPort());
  connection->SetClosedHandler(MakeDelegate(&counter, &ClosedCounter::OnClosed));
  // The key is arbitrary, as no completion handler reads it here.
  ASSERT_TRUE(io.Associate(sv[0], 1));
  auto rec = CIoData::Create(connection, CIoData::kRead);
  // Three old bytes, so the length of 0 below shows that issuing replaced the buffer.
  rec->buffer = CDataBuffer("old", 3);
  ASSERT_EQ(IssueRead(*rec), kIoPending);
  EXPECT_EQ(rec->kind, static_cast<uint32_t>(CIoData::kZeroByteRead));
  EXPECT_EQ(rec->buffer.GetLength(), 0u);
  EXPECT_EQ(rec->callLength, 0u);
  CIoData* pending = rec.release();
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  platform::Completion c;
  ASSERT_TRUE(io.GetPort()->Dequeue(c, 2000));
  EXPECT_EQ(c.record, &pending->overlapped);
  // The waiting byte is announced but not taken out of the socket.
  EXPECT_EQ(c.bytes, 0u);
  std::unique_ptr<CIoData> back(CIoData::FromOverlapped(c.record));
  EXPECT_EQ(back->Complete(c.error, c.bytes), CIoData::Outcome::kReadData);
  back.reset();
  EXPECT_EQ(counter.closed.load(), 1);
  close(sv[1]);
}

namespace {

// Has no state of its own, so the four workers can share one instance.
struct EchoCompletion {
  int OnCompletion(uint32_t error, uint32_t bytes, uintptr_t, platform::Overlapped* overlapped) {
    Echo(error, bytes, overlapped);
    return 0;
  }
};

}  // namespace

// Several workers serve several connections at once: every message comes
// back whole and in order on its own connection, and each connection ends
// exactly once when its peer goes.
TEST(IOCompletionWorkers, SeveralWorkersServeSeveralConnections) {
  constexpr int kConnections = 6;
  constexpr int kMessages = 300;
  EchoCompletion handler;
  ClosedCounter counter;
  CIOCompletion io;
  io.SetCompletionHandler(MakeDelegate(&handler, &EchoCompletion::OnCompletion));
  ASSERT_TRUE(io.Create());
  ASSERT_TRUE(io.StartWorkers(4));
  ASSERT_EQ(io.GetWorkerCount(), 4u);
  std::vector<int> peers;
  for (int i = 0; i < kConnections; ++i) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto* connection = new EchoConnection(sv[0]);
    connection->SetPort(io.GetPort());
    connection->SetClosedHandler(MakeDelegate(&counter, &ClosedCounter::OnClosed));
    ASSERT_TRUE(io.Associate(sv[0], reinterpret_cast<uintptr_t>(connection)));
    auto rec = CIoData::Create(connection, CIoData::kRead);
    // One read starts each connection; from here on the workers keep it going through Echo.
    ASSERT_EQ(IssueRead(*rec), kIoPending);
    rec.release();
    peers.push_back(sv[1]);
  }
  std::atomic<int> echoed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      const int peer = peers[i];
      for (int m = 0; m < kMessages; ++m) {
        // Carries the connection's letter and the message number in two bytes: message 299 on
        // connection 2 is 'c', 43, 1, '!'. An echo from another connection or an earlier round
        // therefore fails the comparison.
        char msg[4] = {static_cast<char>('a' + i), static_cast<char>(m), static_cast<char>(m >> 8), '!'};
        if (write(peer, msg, 4) != 4) return;
        char back[4];
        // A failed client stops counting, so the total falls short of 6 * 300 = 1800.
        if (recv(peer, back, 4, MSG_WAITALL) != 4 || std::memcmp(back, msg, 4) != 0) return;
        ++echoed;
      }
      close(peer);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(echoed.load(), kConnections * kMessages);
  EXPECT_TRUE(WaitUntil([&] { return counter.closed == kConnections; }));
  io.Shutdown();
  // Counted again after the workers have ended, when a connection that closed twice would show.
  EXPECT_EQ(counter.closed.load(), kConnections);
}
