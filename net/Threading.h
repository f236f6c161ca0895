#pragma once
// CThreading: one worker thread with its start delegate, parameter and stop
// event. Every background thread of the daemon is one of these.
//
//   CThreading worker;
//   worker.SetStartDelegate(MakeDelegate(this, &CReceiver::Run));
//   worker.Start();                    // false while a thread exists
//   ...
//   worker.RequestStop();              // signals GetStopEvent()
//   worker.Join(platform::kInfinite);
//
// States: 1 idle (no thread), 0 running, 3 stop requested. A body that
// returns by itself puts the object back to idle, ready for another Start.
//
// Thread safety: Start, RequestStop, Join and the accessors may be called
// from any thread. The owner stops and joins the thread before destroying
// the object, and never destroys it from the thread it runs. A Join in
// progress waits on its own reference to the thread, so the thread's own
// clean-up never invalidates it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/Delegate.h"
#include "platform/Event.h"

class CThreading final {
 public:
  using ThreadStartDelegate = Delegate<uint32_t(CThreading* thread)>;

  static constexpr uint32_t kStateRunning = 0;
  static constexpr uint32_t kStateIdle = 1;
  static constexpr uint32_t kStateStopRequested = 3;

  CThreading();
  ~CThreading();
  CThreading(const CThreading&) = delete;
  CThreading& operator=(const CThreading&) = delete;

  void SetStartDelegate(const ThreadStartDelegate& start);
  bool Start();
  void RequestStop();
  // True when no thread exists any more (at once when none was running).
  bool Join(uint32_t timeoutMs);

  platform::Event& GetStopEvent() { return m_stopEvent; }
  uintptr_t ExchangeParameter(uintptr_t value) { return m_parameter.exchange(value); }
  uintptr_t GetParameter() const { return m_parameter.load(); }
  uint32_t GetState() const { return m_state.load(); }
  uint32_t GetThreadId() const { return m_threadId.load(); }
  bool HasThread() const;
  // The exit code of the last thread that ended; 0 before any.
  uint32_t GetExitCode() const { return m_exitCode.load(); }

 private:
  struct Handle;
  void Routine(std::shared_ptr<Handle> handle);

  mutable std::mutex m_lock;
  ThreadStartDelegate m_start;
  std::shared_ptr<Handle> m_handle;  // null while no thread exists
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<uintptr_t> m_parameter{0};
  platform::Event m_stopEvent{platform::Event::Mode::kManualReset};
  std::atomic<uint32_t> m_state{kStateIdle};
  std::atomic<uint32_t> m_exitCode{0};
};
