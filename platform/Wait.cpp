/*
 * Waits with poll on a set of descriptors and turns the outcome into the index of the first ready
 * item. An item that carries an event must also win its TryAcquire; when it loses and no later
 * item is ready, the loop polls again with the time that is left.
 */
#include "platform/Wait.h"

#include <poll.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Tick.h"

namespace platform {

int WaitAny(WaitItem* items, size_t count, uint32_t timeoutMs) {
  pollfd inline_fds[8];
  std::vector<pollfd> heap_fds;
  pollfd* fds = inline_fds;
  if (count > 8) {
    heap_fds.resize(count);
    fds = heap_fds.data();
  }
  const uint32_t start = GetTickCount();
  for (;;) {
    for (size_t i = 0; i < count; ++i) fds[i] = pollfd{items[i].fd, items[i].events, 0};
    int wait = -1;
    if (timeoutMs != kInfinite) {
      // The unsigned difference stays right when the tick count wraps: start 0xFFFFFFF0 and now
      // 0x10 give 32 ms.
      const uint32_t elapsed = GetTickCount() - start;
      wait = elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
    }
    const int n = poll(fds, count, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (n == 0) return kWaitTimeout;
    for (size_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (items[i].event && !items[i].event->TryAcquire()) continue;  // another waiter took it
      return static_cast<int>(i);
    }
  }
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
