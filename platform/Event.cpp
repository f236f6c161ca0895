/*
 * Keeps the signalled state in an eventfd counter: nonzero means signalled, and one read clears it
 * however many Set calls came before. Wait leaves the blocking to WaitAny.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Wait.h"

namespace platform {

// Non-blocking, so reading an unsignalled event returns at once.
Event::Event(Mode mode, bool signalled) : m_fd(eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), m_mode(mode) {
  if (!m_fd.IsValid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() = default;

void Event::Set() {
  const uint64_t one = 1;
  // Fails only when the counter would overflow, which means it is signalled.
  ssize_t r = write(m_fd.Get(), &one, sizeof one);
  (void)r;
}

void Event::Reset() {
  uint64_t value = 0;
  ssize_t r = read(m_fd.Get(), &value, sizeof value);
  (void)r;
}

bool Event::TryAcquire() {
  if (m_mode == Mode::kManualReset) return true;
  uint64_t value = 0;
  // When several waiters wake together, the first read zeroes the counter and the others fail.
  return read(m_fd.Get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::IsSignalled() const {
  pollfd p{m_fd.Get(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

bool Event::Wait(uint32_t timeoutMs) {
  WaitItem item = WaitItem::For(*this);
  return WaitAny(&item, 1, timeoutMs) == 0;
}

}  // namespace platform
