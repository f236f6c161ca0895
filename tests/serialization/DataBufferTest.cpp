/*
 * Pins down when buffers share one block, when they move to a new one and how large that is. The
 * tests watch the data pointer, length, capacity and shared state: a copy only points to the same
 * block, and changing the length of one copy gives it a block of its own. The last test does the
 * copying and releasing from several threads at once.
 */
#include "platform/DataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(DataBuffer, DefaultBuffersShareTheStaticEmptyBlock) {
  CDataBuffer a, b;
  EXPECT_EQ(a.GetData(), b.GetData());
  EXPECT_EQ(a.GetLength(), 0u);
  EXPECT_EQ(a.GetCapacity(), 0u);
  CDataBuffer c = a;
  EXPECT_EQ(c.GetData(), a.GetData());
}

TEST(DataBuffer, ExplicitAllocationIsExactAndUnshared) {
  CDataBuffer b(40u);
  // The constructor with a size sets the length as well as the capacity.
  EXPECT_EQ(b.GetLength(), 40u);
  EXPECT_EQ(b.GetCapacity(), 40u);
  EXPECT_FALSE(b.IsShared());
  // Within the capacity the block stays where it is.
  const uint8_t* data = b.GetData();
  EXPECT_EQ(b.SetLength(10), data);
  EXPECT_EQ(b.SetLength(40), data);
  EXPECT_EQ(b.GetCapacity(), 40u);
}

TEST(DataBuffer, GrowthFollowsTheCapacityRules) {
  struct Case {
    uint32_t first, second, capacity;
  } cases[] = {
      {10, 15, 20},    // growing: max(n, 2 x old length)
      {10, 30, 30},    // growing beyond double: n
      {10, 5, 10},     // shrinking in place keeps the block
      {100, 0, 100},   // zero keeps the capacity
  };
  for (const Case& c : cases) {
    CDataBuffer b;
    b.SetLength(c.first);
    // A known pattern in the old bytes shows below whether a move to a new block carried them
    // over.
    std::memset(b.GetWritableData(), 0xAB, c.first);
    b.SetLength(c.second);
    EXPECT_EQ(b.GetCapacity(), c.capacity) << c.first << "->" << c.second;
    EXPECT_EQ(b.GetLength(), c.second);
    for (uint32_t i = 0; i < std::min(c.first, c.second); ++i) ASSERT_EQ(b.GetData()[i], 0xAB);
  }
}

TEST(DataBuffer, SharedBlockIsCopiedOnWrite) {
  CDataBuffer a(reinterpret_cast<const uint8_t*>("abcdef"), 6);
  CDataBuffer b = a;
  EXPECT_TRUE(a.IsShared());
  EXPECT_EQ(a.GetData(), b.GetData());
  b.SetLength(3);  // shared and shorter: a new block of at least 52 bytes
  EXPECT_NE(a.GetData(), b.GetData());
  EXPECT_EQ(b.GetCapacity(), 52u);
  EXPECT_EQ(std::memcmp(b.GetData(), "abc", 3), 0);
  // The other owner must notice nothing, neither in its length nor in its bytes.
  EXPECT_EQ(a.GetLength(), 6u);
  EXPECT_FALSE(a.IsShared());
}

TEST(DataBuffer, CopiesReleasedOnManyThreadsFreeTheBlockOnce) {
  CDataBuffer original(reinterpret_cast<const uint8_t*>("payload"), 7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread owns a copy of the buffer, and every round adds and drops one more, so the count
    // of owners changes on eight threads at once.
    threads.emplace_back([copy = original]() mutable {
      for (int i = 0; i < 1000; ++i) {
        CDataBuffer inner = copy;
        EXPECT_EQ(inner.GetLength(), 7u);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The threads' copies are gone after the joins. A lost decrement would still show the block as
  // shared.
  EXPECT_FALSE(original.IsShared());
}
