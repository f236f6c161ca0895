#pragma once
// ThreadSignalsBlocked: while it lives, the calling thread takes none of the
// signals sent to the process, so that they reach the threads that wait for
// them (a helper thread must not swallow a cancel's SIGTERM). The thread's
// own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS)
// still reach it. The old mask is restored when it goes.
//
//   std::thread worker([] { platform::ThreadSignalsBlocked quiet; Work(); });
//
// Made and destroyed on the same thread.
#include <signal.h>

namespace platform {

class ThreadSignalsBlocked final {
 public:
  ThreadSignalsBlocked();
  ~ThreadSignalsBlocked();
  ThreadSignalsBlocked(const ThreadSignalsBlocked&) = delete;
  ThreadSignalsBlocked& operator=(const ThreadSignalsBlocked&) = delete;

 private:
  sigset_t m_old{};
  bool m_restore = false;
};

}  // namespace platform
