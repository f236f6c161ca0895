/*
 * Drives the throttle with made-up tick values instead of a clock, so both sides of each limit can
 * be hit to the millisecond. MayStart asks, Started records a start, and Succeeded or Failed
 * reports its outcome; the count per minute and the back-off after failures are tested apart.
 */
#include <gtest/gtest.h>

#include "host/StartThrottle.h"

using host::CStartThrottle;

TEST(StartThrottle, AtMostAFewStartsPerUserInAnyMinute) {
  CStartThrottle throttle;
  // Lies 4096 ms before the wrap, so the window's end is a smaller number than its start.
  const uint32_t t0 = 0xFFFFF000u;  // across the tick count's wrap
  for (size_t i = 0; i < CStartThrottle::kMaxStartsPerMinute; ++i) {
    const uint32_t now = t0 + static_cast<uint32_t>(i) * 1000;
    ASSERT_TRUE(throttle.MayStart(1000, now)) << i;
    throttle.Started(1000, now);
    throttle.Succeeded(1000);  // even starts that came up count
  }
  const uint32_t last = t0 + static_cast<uint32_t>(CStartThrottle::kMaxStartsPerMinute - 1) * 1000;
  EXPECT_FALSE(throttle.MayStart(1000, last + 1));
  EXPECT_FALSE(throttle.MayStart(1000, t0 + CStartThrottle::kWindowMs - 1)) << "the first start is still in the minute";
  EXPECT_TRUE(throttle.MayStart(1000, t0 + CStartThrottle::kWindowMs)) << "the first start has left the minute";
  EXPECT_TRUE(throttle.MayStart(1001, last + 1)) << "another user has a bound of its own";
}

TEST(StartThrottle, FailedStartsBackOffDoublingUpToTheBound) {
  struct Step {
    uint32_t expectedWaitMs;
  } steps[] = {{10000}, {20000}, {40000}, {80000}, {160000}, {320000}, {600000}, {600000}};
  CStartThrottle throttle;
  uint32_t now = 5;
  for (const Step& step : steps) {
    ASSERT_TRUE(throttle.MayStart(7, now));
    EXPECT_EQ(throttle.CurrentBackoffMs(7), step.expectedWaitMs);
    throttle.Started(7, now);
    throttle.Failed(7, now);
    EXPECT_FALSE(throttle.MayStart(7, now + step.expectedWaitMs - 1)) << step.expectedWaitMs;
    // Waiting at least a whole window keeps the per-minute count from refusing a start that the
    // back-off allows.
    now += std::max(step.expectedWaitMs, CStartThrottle::kWindowMs);
  }
  throttle.Succeeded(7);
  EXPECT_TRUE(throttle.MayStart(7, now));
  EXPECT_EQ(throttle.CurrentBackoffMs(7), CStartThrottle::kFirstBackoffMs)
      << "an instance that came up ends the back-off";
}
