/*
 * Checks how manual-reset and auto-reset events keep or give up their signal, and how WaitAny
 * picks among several items. A wait of 0 asks for the present state without blocking, which lets
 * most checks run on a single thread. A successful wait takes the signal of an auto-reset event,
 * so the order of the checks is part of each test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Event.h"
#include "platform/Tick.h"
#include "platform/Wait.h"

using platform::Event;
using platform::WaitAny;
using platform::WaitItem;

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e(Event::Mode::kManualReset);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaitPerSignal) {
  Event e(Event::Mode::kAutoReset, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // two sets before a wait count once
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
  Event e(Event::Mode::kAutoReset);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // The waiter that is not released runs into its 300 ms limit, so both threads end and the
    // count stays at 1.
    if (e.Wait(300)) ++woken;
  };
  std::thread a(waiter), b(waiter);
  platform::SleepMs(30);
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(WaitAny, ReturnsLowestReadyIndexAndTakesOnlyThatEvent) {
  Event first(Event::Mode::kAutoReset, true);
  Event second(Event::Mode::kAutoReset, true);
  WaitItem items[] = {WaitItem::For(first), WaitItem::For(second)};
  EXPECT_EQ(WaitAny(items, 2, 0), 0);
  // IsSignalled looks without taking the signal, so the next WaitAny still finds the second event
  // and returns 1. After that both are spent and the third call times out.
  EXPECT_TRUE(second.IsSignalled());
  EXPECT_EQ(WaitAny(items, 2, 0), 1);
  EXPECT_EQ(WaitAny(items, 2, 0), platform::kWaitTimeout);
}

TEST(WaitAny, WakesForReadableSocketAndTimesOut) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Event stop(Event::Mode::kManualReset);
  WaitItem items[] = {WaitItem::For(stop), WaitItem::Readable(sv[0])};
  const uint32_t start = platform::GetTickCount();
  EXPECT_EQ(WaitAny(items, 2, 50), platform::kWaitTimeout);
  // The unsigned difference stays right if the tick counter wraps. The bound is 45 and not 50 to
  // allow for a coarse tick.
  EXPECT_GE(platform::GetTickCount() - start, 45u);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(WaitAny(items, 2, 1000), 1);
  close(sv[0]);
  close(sv[1]);
}
