/*
 * Swaps the calling thread's signal mask for a nearly full one and puts the saved mask back on
 * destruction.
 */
#include "platform/ThreadSignals.h"

#include <pthread.h>

#include <initializer_list>

namespace platform {

ThreadSignalsBlocked::ThreadSignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, fault);
  m_restore = ::pthread_sigmask(SIG_SETMASK, &all, &m_old) == 0;
}

ThreadSignalsBlocked::~ThreadSignalsBlocked() {
  // After a failed swap m_old holds no mask to go back to.
  if (m_restore) ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

}  // namespace platform
