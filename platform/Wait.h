#pragma once
// Waiting for the first of several things: events, readable or writable
// descriptors, with a millisecond time-out. Stands in for waiting on several
// kernel objects at once.
//
//   WaitItem items[] = {WaitItem::For(stopEvent), WaitItem::Readable(sock)};
//   switch (WaitAny(items, 2, 100)) { case 0: ...; case 1: ...; case kWaitTimeout: ... }
//
// Like the call it replaces, the lowest ready index wins, and an auto-reset
// event is taken only when its index is the one returned.
#include <cstddef>
#include <cstdint>

#include "platform/Event.h"

namespace platform {

struct WaitItem {
  int fd = -1;
  short events = 0;
  Event* event = nullptr;

  static WaitItem For(Event& e) { return WaitItem{e.Fd(), kReadable, &e}; }
  static WaitItem Readable(int fd) { return WaitItem{fd, kReadable, nullptr}; }
  static WaitItem Writable(int fd) { return WaitItem{fd, kWritable, nullptr}; }

  static constexpr short kReadable = 0x001;  // POLLIN
  static constexpr short kWritable = 0x004;  // POLLOUT
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Returns the index of the first ready item, kWaitTimeout or kWaitFailed.
// A descriptor in error or hung up counts as ready.
int WaitAny(WaitItem* items, size_t count, uint32_t timeoutMs);

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

}  // namespace platform
