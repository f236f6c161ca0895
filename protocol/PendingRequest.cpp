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
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
  while (!m_completed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinEnd) {
    std::this_thread::yield();
  }
  // Answered while we watched: the event's signal is left for Rearm or
  // Release to drop.
  if (m_completed.load(std::memory_order_acquire)) return m_status.load();
  for (;;) {
    // The receive thread resets elapsed whenever data of the response
    // arrives, so the limit is on silence, not on the whole transfer.
    if (m_elapsed.fetch_add(kWaitStepMs) >= timeoutMs) return response::kTimedOut;
    if (progress.IsCancelled()) return response::kCancelled;
    if (m_event.Wait(kWaitStepMs)) return m_status.load();
    PumpMessages();
  }
}

void CPendingRequest::Rearm() {
  m_table.Rearm(*this);
  m_elapsed.store(0);
  m_status.store(0);
  m_completed.store(false);
  m_event.Reset();
}
