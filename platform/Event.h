#pragma once
// A kernel-style event over eventfd, so that it can be waited on together
// with sockets and pipes (see WaitAny).
//
//   platform::Event stop(platform::Event::Mode::kManualReset);
//   stop.Set();                 // from any thread
//   stop.Wait(platform::kInfinite);
//
// A manual-reset event stays signalled until Reset; an auto-reset event
// releases one waiter and returns to non-signalled. Several Set calls before
// a wait count as one, as with the events this stands in for.
//
// Thread safety: every method may be called from any thread at any time
// while the object lives. Construction throws std::system_error when no
// descriptor can be had; nothing else throws.
#include <cstdint>

#include "platform/UniqueFd.h"

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event final {
 public:
  enum class Mode { kManualReset, kAutoReset };

  explicit Event(Mode mode, bool signalled = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was (and, for auto reset, has been taken) signalled
  // within the time-out.
  bool Wait(uint32_t timeoutMs);
  bool IsSignalled() const;

  Mode GetMode() const { return m_mode; }
  // Readable while signalled. For WaitAny only.
  int Fd() const { return m_fd.Get(); }
  // Takes the signal of an auto-reset event that poll found readable; false
  // when another waiter took it first. Manual-reset events always succeed.
  bool TryAcquire();

 private:
  UniqueFd m_fd;
  Mode m_mode;
};

}  // namespace platform
