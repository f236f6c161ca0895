#pragma once
// CPendingRequest: one request waiting for its response. It lives on the
// stack of the issuing thread: construction registers it in the client's
// table under a fresh sequence number, destruction releases it (removed
// from the table first, then its lock is passed once so that a decode in
// progress finishes).
//
//   CPendingRequest request(table, &output, response::kUserinfo);
//   if (!client.Exchange(packet, request)) return response::kFailure;
//   uint32_t status = request.Wait(progress, client.GetTimeout());
//
// Thread safety: the issuing thread waits and rearms; the receive thread
// touches, decodes into and completes the request through the table.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/Event.h"
#include "protocol/ProgressBase.h"
#include "protocol/ResponseOutput.h"

class CPendingRequestTable;

class CPendingRequest final {
 public:
  static constexpr uint32_t kWaitStepMs = 100;
  // How long a wait watches for its answer before it sleeps: about one
  // round trip on a fast link, where waking a sleeping thread would cost
  // as much as the exchange itself (a file transfer is a chain of them).
  static constexpr uint32_t kSpinMicroseconds = 250;

  CPendingRequest(CPendingRequestTable& table, IResponseOutput* output, uint32_t expectedCode);
  ~CPendingRequest();
  CPendingRequest(const CPendingRequest&) = delete;
  CPendingRequest& operator=(const CPendingRequest&) = delete;

  // Waits in 100 ms steps until the response has been handled (its code),
  // the silence on the link reaches timeoutMs or the exchange's total
  // deadline (the table's, counted from registration or the last Rearm)
  // passes (both kTimedOut), or progress reports cancellation
  // (kCancelled). Pumps messages between steps and leaves progress in
  // marquee mode.
  uint32_t Wait(IProgressBase& progress, uint32_t timeoutMs);
  // Registers again under a new sequence for the next response.
  void Rearm();

  uint32_t GetSequence() const { return m_sequence.load(); }
  uint32_t GetStatus() const { return m_status.load(); }
  uint32_t GetExpectedCode() const { return m_expectedCode; }
  IResponseOutput* GetOutput() const { return m_output; }

 private:
  friend class CPendingRequestTable;
  // Receive thread, under the table's lock: stores the code, wakes the waiter.
  void Answer(uint32_t code);

  CPendingRequestTable& m_table;
  // When this exchange began; the issuing thread's alone.
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  std::atomic<uint32_t> m_sequence{0};
  platform::Event m_event{platform::Event::Mode::kAutoReset};
  std::atomic<uint32_t> m_status{0};
  std::atomic<uint32_t> m_elapsed{0};
  enum : int { kPending, kWatching, kAnswered };
  std::atomic<int> m_state{kPending};
  std::atomic<bool> m_eventSet{false};  // the event holds a signal Rearm must take back
  IResponseOutput* m_output;
  uint32_t m_expectedCode;
  std::mutex m_lock;  // held while the body is decoded into the output
};
