#pragma once
// Waiting for a condition in tests: polls until it holds or a generous limit
// passes, so that a slow machine cannot fail a test and a broken build
// cannot pass one by sleeping long enough.
//
//   ASSERT_TRUE(WaitUntil([&] { return counter.closed == 1; }));
#include <chrono>
#include <thread>

inline constexpr int kGenerousWaitMs = 10000;

// pollMs spaces the looks, for conditions that cost a request to a server.
template <typename F>
bool WaitUntil(F&& done, int limitMs = kGenerousWaitMs, int pollMs = 1) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}
