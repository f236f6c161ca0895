#include "protocol/PendingRequest.h"

#include <chrono>
#include <thread>

#include "protocol/MessagePump.h"
#include "protocol/PendingRequestTable.h"
#include "protocol/ResponseCodes.h"

CPendingRequest::CPendingRequest(CPendingRequestTable& table, IResponseOutput* output, uint32_t expectedCode)
    : m_table(table), m_output(output), m_expectedCode(expectedCode) {
  m_table.Register(*this);
}

CPendingRequest::~CPendingRequest() {
  m_table.Unregister(*this);
  // A decode that began before we left the table finishes first.
  std::lock_guard<std::mutex> pass(m_lock);
}

uint32_t CPendingRequest::Wait(IProgressBase& progress, uint32_t timeoutMs) {
  progress.SetMarquee(true, 200);
  const auto deadline = m_started + std::chrono::milliseconds(m_table.DeadlineFor(timeoutMs));
  // Watch for the answer first; while we watch, the receive thread skips
  // the event, so a fast exchange costs no system call on either side.
  int state = kPending;
  if (m_state.compare_exchange_strong(state, kWatching)) {
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    while (m_state.load(std::memory_order_acquire) == kWatching && std::chrono::steady_clock::now() < spinEnd) {
      std::this_thread::yield();
    }
    state = kWatching;
    if (!m_state.compare_exchange_strong(state, kPending)) return m_status.load();
  } else {
    return m_status.load();  // answered before the wait began
  }
  for (;;) {
    // The receive thread resets elapsed whenever data of the response
    // arrives, so that limit is on silence; a server that trickles its
    // answer a byte at a time meets the deadline instead.
    if (m_elapsed.fetch_add(kWaitStepMs) >= timeoutMs) return response::kTimedOut;
    if (std::chrono::steady_clock::now() >= deadline) return response::kTimedOut;
    if (progress.IsCancelled()) return response::kCancelled;
    m_event.Wait(kWaitStepMs);
    // The state, not the event, orders what the receive thread decoded
    // before it answered.
    if (m_state.load(std::memory_order_acquire) == kAnswered) return m_status.load();
    PumpMessages();
  }
}

void CPendingRequest::Answer(uint32_t code) {
  // The first answer stands: the link ending right after a request was
  // answered (a refused, overlong answer) does not replace why. Answers
  // come under the table's lock, one at a time.
  if (m_state.load(std::memory_order_acquire) == kAnswered) return;
  m_status.store(code);
  // Only a waiter that is not watching needs waking.
  if (m_state.exchange(kAnswered, std::memory_order_acq_rel) != kWatching) {
    m_eventSet.store(true);
    m_event.Set();
  }
}

void CPendingRequest::Rearm() {
  m_started = std::chrono::steady_clock::now();
  m_table.Rearm(*this);
  m_elapsed.store(0);
  m_status.store(0);
  m_state.store(kPending);
  if (m_eventSet.exchange(false)) m_event.Reset();
}
