/*
 * Follows a CThreading object from idle through running and stop-requested back to idle. A test
 * sets a start delegate, calls Start, lets the body end by itself or through an event, and reads
 * the exit code and state after Join. The bodies report through atomics because they run on the
 * new thread while the test reads on its own. The bodies' objects are declared before the
 * CThreading that calls them, so they outlive it. The last two tests put several threads on one
 * object at once.
 */
#include "net/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Wait.h"
#include "tests/support/Wait.h"

namespace {

struct Body {
  std::atomic<int> runs{0};
  std::atomic<uintptr_t> seenParameter{0};
  platform::Event release{platform::Event::Mode::kManualReset};

  // Waits on the stop event without a time limit, so a test must call RequestStop before an
  // endless Join. The bodies return different numbers, so the exit code tells which one ran.
  uint32_t UntilStopped(CThreading* t) {
    ++runs;
    seenParameter = t->GetParameter();
    t->GetStopEvent().Wait(platform::kInfinite);
    return 7;
  }
  // Ignores the stop event, which lets a test hold the object in the stop-requested state. The
  // release event is manual-reset: once set, a later run passes straight through.
  uint32_t UntilReleased(CThreading*) {
    ++runs;
    release.Wait(platform::kInfinite);
    return 5;
  }
  uint32_t Returns(CThreading*) {
    ++runs;
    return 3;
  }
};

void WaitForIdle(CThreading& t) {
  EXPECT_TRUE(WaitUntil([&] { return t.GetState() == CThreading::kStateIdle; }));
}

}  // namespace

TEST(Threading, NewObjectIsIdleAndStopAndJoinDoNothing) {
  CThreading t;
  EXPECT_EQ(t.GetState(), CThreading::kStateIdle);
  EXPECT_FALSE(t.HasThread());
  // A stop asked of an idle object leaves no trace: the state stays idle and the stop event
  // unsignalled.
  t.RequestStop();
  EXPECT_EQ(t.GetState(), CThreading::kStateIdle);
  EXPECT_FALSE(t.GetStopEvent().IsSignalled());
  EXPECT_TRUE(t.Join(0));
}

TEST(Threading, RunsBodyWithParameterUntilStopRequested) {
  Body body;
  CThreading t;
  t.SetStartDelegate(MakeDelegate(&body, &Body::UntilStopped));
  t.ExchangeParameter(0x1234);
  ASSERT_TRUE(t.Start());
  EXPECT_EQ(t.GetState(), CThreading::kStateRunning);
  EXPECT_NE(t.GetThreadId(), 0u);
  // A join that times out reports false and leaves the thread as it was, so the endless join below
  // can still collect it.
  EXPECT_FALSE(t.Join(20));
  t.RequestStop();
  EXPECT_TRUE(t.Join(platform::kInfinite));
  EXPECT_EQ(body.seenParameter.load(), 0x1234u);
  EXPECT_EQ(t.GetExitCode(), 7u);
  EXPECT_EQ(t.GetState(), CThreading::kStateIdle);
  // The thread id is cleared once the thread is gone, while the exit code stays readable.
  EXPECT_EQ(t.GetThreadId(), 0u);
}

TEST(Threading, StartIsRefusedWhileAThreadExistsAndAllowedAfterItEnds) {
  Body body;
  CThreading t;
  t.SetStartDelegate(MakeDelegate(&body, &Body::UntilReleased));
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  // Start can return before the body has begun; without this wait the check for exactly one run
  // could still see 0.
  ASSERT_TRUE(WaitUntil([&] { return body.runs > 0; }));
  t.RequestStop();
  EXPECT_EQ(t.GetState(), CThreading::kStateStopRequested);
  EXPECT_FALSE(t.Start());
  EXPECT_EQ(body.runs.load(), 1);
  body.release.Set();
  ASSERT_TRUE(t.Join(platform::kInfinite));
  // A body that ended by itself leaves the object ready to start again.
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.Join(platform::kInfinite));
  EXPECT_EQ(body.runs.load(), 2);
  EXPECT_FALSE(t.GetStopEvent().IsSignalled());  // Start reset it
}

TEST(Threading, NullStartDelegateEndsAtOnceWithZero) {
  Body body;
  CThreading t;
  t.SetStartDelegate(MakeDelegate(&body, &Body::Returns));
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.Join(platform::kInfinite));
  // The first run leaves 3 behind, so the 0 expected after the second run must come from that run
  // and not from an earlier value.
  EXPECT_EQ(t.GetExitCode(), 3u);
  t.SetStartDelegate(CThreading::ThreadStartDelegate());
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.Join(platform::kInfinite));
  WaitForIdle(t);
  EXPECT_EQ(t.GetExitCode(), 0u);
  EXPECT_EQ(t.GetState(), CThreading::kStateIdle);
}

TEST(Threading, JoinersRacingTheThreadsOwnCleanUpAllReturn) {
  Body body;
  for (int round = 0; round < 200; ++round) {
    CThreading t;
    t.SetStartDelegate(MakeDelegate(&body, &Body::Returns));
    ASSERT_TRUE(t.Start());
    std::vector<std::thread> joiners;
    // The body returns at once, so these joins fall close to the thread's own end. The 200 rounds
    // give the timing many chances to vary.
    for (int j = 0; j < 3; ++j) joiners.emplace_back([&] { EXPECT_TRUE(t.Join(platform::kInfinite)); });
    for (auto& j : joiners) j.join();
    EXPECT_FALSE(t.HasThread());
  }
  EXPECT_EQ(body.runs.load(), 200);
}

TEST(Threading, StartStopJoinFromSeveralThreadsNeverRunsTwoBodies) {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  struct Guarded {
    std::atomic<int>* inside;
    std::atomic<int>* overlap;
    uint32_t Run(CThreading* t) {
      // fetch_add returns the value before the addition, so anything but 0 means another body was
      // already inside.
      if (inside->fetch_add(1) != 0) ++*overlap;
      // Stays inside for up to 1 ms, or less after a stop request, so that an overlap has time to
      // show.
      t->GetStopEvent().Wait(1);
      inside->fetch_sub(1);
      return 0;
    }
  } guarded{&inside, &overlap};
  CThreading t;
  t.SetStartDelegate(MakeDelegate(&guarded, &Guarded::Run));
  std::vector<std::thread> drivers;
  for (int d = 0; d < 4; ++d) {
    drivers.emplace_back([&, d] {
      for (int i = 0; i < 300; ++i) {
        t.Start();
        // Spreads the stop requests over the drivers: driver 0 asks at rounds 0, 3, 6, driver 1 at
        // 2, 5, 8 and driver 2 at 1, 4, 7. Refused starts are expected here, so the result of
        // Start is not checked.
        if ((i + d) % 3 == 0) t.RequestStop();
        t.Join(platform::kInfinite);
      }
    });
  }
  for (auto& d : drivers) d.join();
  t.RequestStop();
  t.Join(platform::kInfinite);
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(t.GetState(), CThreading::kStateIdle);
}
