#pragma once
// CNamedPipeListener: the thread that waits for the driver plug-in to
// connect to the daemon's pipe, and hands every accepted connection to the
// accept handler with (handle, 0).
//
// The pipe "\\.\pipe\NAME" is the abstract Unix socket NAME.<uid>, uid being
// this process's user: each user's daemon has its own pipe. Peers other than
// root, the daemon's own user and the spooler's user are closed at once,
// unanswered; the system log hears of them once a minute per uid, with a
// count. When the address is held by someone else the problem handler is
// told (once, naming the holder) and the listener keeps trying. When the
// process runs out of descriptors it backs off instead of spinning. Every
// tick period (while waiting) the tick handler runs, for time-outs.
//
// Thread safety: Start and Stop from the owner's thread; the accept,
// problem and tick handlers run on the listener thread. Stop wakes a
// listener waiting for a client.
#include <cstdint>
#include <string>

#include "intake/RefusalLog.h"
#include "net/DelegateTypes.h"
#include "net/Threading.h"

class CNamedPipeListener final {
 public:
  using CProblemDelegate = Delegate<int(const std::string& problem)>;
  using CTickDelegate = Delegate<int()>;

  // Between attempts to take an address someone else holds.
  static constexpr uint32_t kRetryMs = 1000;
  // Pauses after running out of descriptors: from the first up to the last.
  static constexpr uint32_t kFirstBackoffMs = 10;
  static constexpr uint32_t kMaxBackoffMs = 500;

  CNamedPipeListener() = default;
  CNamedPipeListener(const CNamedPipeListener&) = delete;
  CNamedPipeListener& operator=(const CNamedPipeListener&) = delete;

  void SetAcceptHandler(const CAcceptConnectionDelegate& handler) { m_accept = handler; }
  void SetProblemHandler(const CProblemDelegate& handler) { m_problem = handler; }
  void SetTickHandler(const CTickDelegate& handler, uint32_t periodMs) {
    m_tick = handler;
    m_tickMs = periodMs;
  }
  // Stores the name and starts the listen loop; false when no thread starts.
  bool Start(const std::u16string& pipeName);
  // Ends the loop and waits for the thread.
  void Stop();
  bool IsRunning() const { return m_thread.HasThread(); }
  // The listener thread's id while it runs (tests measure its CPU time).
  uint32_t GetThreadId() const { return m_thread.GetThreadId(); }

  // "\\.\pipe\NAME" -> "NAME"; any other text is taken as the name itself.
  static std::string SocketName(const std::u16string& pipeName);

 private:
  uint32_t ListenLoop(CThreading* thread);
  void Refuse(long uid);
  void Report(const std::string& problem);

  CAcceptConnectionDelegate m_accept;
  CProblemDelegate m_problem;
  CTickDelegate m_tick;
  uint32_t m_tickMs = 1000;
  CThreading m_thread;
  std::u16string m_pipeName;
  CRefusalLog m_refusals;
};
