/*
 * Runs reads and writes through a completion port on one end of a connected Unix socket pair,
 * while the other end is used directly to send, drain or close. StartRead and StartWrite return 0
 * when the operation is accepted; how it ended, failure included, arrives later through Dequeue.
 * The completion carries the record the operation was started with, the key given to Associate,
 * the byte count and the error. A record and its buffer therefore have to stay alive until their
 * completion is taken.
 */
#include "platform/CompletionPort.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Event.h"

using platform::Completion;
using platform::CompletionPort;
using platform::Overlapped;

namespace {

// A value of -1 means no descriptor. A test that closes an end early sets it back to -1, since the
// destructor would otherwise close that number a second time, when it may already belong to
// something else.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) a = sv[0], b = sv[1];
  }
  ~SocketPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

class CompletionPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port.Create());
    ASSERT_TRUE(port.Associate(pair.a, 77));
  }
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
  // time-out the test goes on with a default Completion, and its own checks follow.
  Completion Next(uint32_t timeout = 2000) {
    Completion c;
    EXPECT_TRUE(port.Dequeue(c, timeout));
    return c;
  }
  CompletionPort port;
  SocketPair pair;
  Overlapped record;
  char buffer[64] = {};
};

}  // namespace

TEST_F(CompletionPortTest, ZeroByteReadCompletesWhenDataArrivesWithoutConsumingIt) {
  ASSERT_EQ(port.StartRead(pair.a, buffer, 0, &record), 0);
  Completion c;
  // Nothing has been sent yet, so the zero-byte read must still be pending.
  EXPECT_FALSE(port.Dequeue(c, 20));
  ASSERT_EQ(write(pair.b, "hello", 5), 5);
  c = Next();
  EXPECT_EQ(c.record, &record);
  EXPECT_EQ(c.key, 77u);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.error, 0u);
  // Asking for the same five bytes again proves that the zero-byte read left them in the socket.
  ASSERT_EQ(port.StartRead(pair.a, buffer, 5, &record), 0);
  c = Next();
  EXPECT_EQ(c.bytes, 5u);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
}

TEST_F(CompletionPortTest, ReadOfKnownLengthCompletesWithZeroBytesAtEndOfStream) {
  ASSERT_EQ(port.StartRead(pair.a, buffer, 8, &record), 0);
  close(pair.b);
  pair.b = -1;
  Completion c = Next();
  // Zero bytes without an error is how the end of the stream is told from a failed read.
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.error, 0u);
  // A zero-byte read on a closed stream completes too; the next read tells the end.
  ASSERT_EQ(port.StartRead(pair.a, buffer, 0, &record), 0);
  EXPECT_EQ(Next().bytes, 0u);
}

TEST_F(CompletionPortTest, WriteCompletesWithItsBytesAndFailsOnClosedPeer) {
  ASSERT_EQ(port.StartWrite(pair.a, "abc", 3, &record), 0);
  Completion c = Next();
  EXPECT_EQ(c.bytes, 3u);
  EXPECT_EQ(c.error, 0u);
  // The peer takes the three bytes before it closes. Left unread, they would turn the close into a
  // reset, and the next write could not be relied on to report EPIPE.
  ASSERT_EQ(read(pair.b, buffer, 3), 3);
  close(pair.b);
  pair.b = -1;
  ASSERT_EQ(port.StartWrite(pair.a, "abc", 3, &record), 0);
  c = Next();
  EXPECT_EQ(c.error, platform::kErrorWriteFault);
  EXPECT_EQ(c.systemError, EPIPE);
}

// A failed operation says so in the design's number; the errno behind it
// travels in a field of its own.
TEST(CompletionPortFaults, ReadAndWriteFaultsKeepTheirErrnoApart) {
  struct Case {
    const char* what;
    bool write;
    uint32_t error;
    int systemError;
  } cases[] = {
      {"read after the peer reset the stream", false, platform::kErrorReadFault, ECONNRESET},
      {"write after the peer closed", true, platform::kErrorWriteFault, EPIPE},
  };
  // Each case builds its own pair and port, because the one before leaves its stream broken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    CompletionPort port;
    ASSERT_TRUE(port.Create());
    ASSERT_TRUE(port.Associate(pair.a, 1));
    // Closing with our bytes unread resets the stream; a plain close is an
    // end for the reader and a broken pipe for the writer.
    if (!c.write) { ASSERT_EQ(write(pair.a, "x", 1), 1); }
    close(pair.b);
    pair.b = -1;
    Overlapped record;
    char buffer[8];
    ASSERT_EQ(c.write ? port.StartWrite(pair.a, "abc", 3, &record) : port.StartRead(pair.a, buffer, sizeof buffer, &record),
              0);
    Completion done;
    ASSERT_TRUE(port.Dequeue(done, 2000));
    EXPECT_EQ(done.record, &record);
    EXPECT_EQ(done.bytes, 0u);
    EXPECT_EQ(done.error, c.error);
    EXPECT_EQ(done.systemError, c.systemError);
  }
}

TEST_F(CompletionPortTest, WriteLargerThanSocketBufferCompletesPartlyOrLater) {
  // 8 << 20 is 8388608 bytes, meant to exceed what the socket takes at once. The write may
  // complete with only part of that, so the test accepts a count from 1 up to the full size.
  std::vector<char> big(8 << 20, 'x');
  ASSERT_EQ(port.StartWrite(pair.a, big.data(), static_cast<uint32_t>(big.size()), &record), 0);
  std::thread drain([&] {
    char sink[65536];
    size_t total = 0;
    while (total < big.size()) {
      ssize_t r = read(pair.b, sink, sizeof sink);
      if (r <= 0) break;
      total += static_cast<size_t>(r);
    }
  });
  Completion c = Next();
  EXPECT_GT(c.bytes, 0u);
  EXPECT_LE(c.bytes, big.size());
  // Gives the drain thread an end of stream. After a partial write its total never reaches the
  // full size, and without this the join would wait forever.
  shutdown(pair.a, SHUT_WR);
  drain.join();
}

TEST_F(CompletionPortTest, CancelCompletesPendingOperationsAsAborted) {
  ASSERT_EQ(port.StartRead(pair.a, buffer, 0, &record), 0);
  // Cancel does two things: it finishes the pending read with the aborted error, and it ends the
  // association, so the later StartRead is refused at the call.
  port.Cancel(pair.a);
  Completion c = Next();
  EXPECT_EQ(c.record, &record);
  EXPECT_EQ(c.error, platform::kErrorOperationAborted);
  EXPECT_NE(port.StartRead(pair.a, buffer, 4, &record), 0);  // no longer associated
}

TEST_F(CompletionPortTest, PostedEmptyCompletionWakesBlockedDequeue) {
  Completion got;
  bool ok = false;
  std::thread worker([&] { ok = port.Dequeue(got, platform::kInfinite); });
  // No one sets this temporary event, so the wait is a plain 30 ms pause that lets the worker
  // block in Dequeue first.
  platform::Event(platform::Event::Mode::kManualReset).Wait(30);
  // A posted completion needs no operation behind it. Its null record is how the woken thread can
  // tell it from a finished read or write.
  ASSERT_TRUE(port.Post(0, 0, nullptr));
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.record, nullptr);
}

TEST_F(CompletionPortTest, SecondPendingReadOnOneDescriptorIsRefused) {
  Overlapped other;
  ASSERT_EQ(port.StartRead(pair.a, buffer, 0, &record), 0);
  // The refusal comes from the call itself and does not depend on the record: the second read has
  // one of its own.
  EXPECT_NE(port.StartRead(pair.a, buffer, 0, &other), 0);
}
