/*
 * The constructor creates the pipe, publishes its write end in g_pipe and then installs OnSignal
 * for the signals of kSignals. From then on the handler writes the signal's number as one byte,
 * and TakeSignal reads the bytes back. Restore undoes the setup, both for a failed construction
 * and for the destructor.
 */
#include "platform/SignalPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only way out: the write end of the active pipe.
std::atomic<int> g_pipe{-1};

void OnSignal(int signal) {
  const int fd = g_pipe.load();
  if (fd < 0) return;
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  const ssize_t written = ::write(fd, &byte, 1);
  static_cast<void>(written);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  int fds[2];
  // Non-blocking at both ends: the handler must not hang on a full pipe, and TakeSignal must be
  // able to find an empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_why = std::string("no pipe for the end-of-session signals: ") + std::strerror(errno);
    return;
  }
  m_read.Reset(fds[0]);
  m_write.Reset(fds[1]);
  int expected = -1;
  // Claimed before the handlers are installed, so that the first signal already finds a descriptor
  // to write to.
  if (!g_pipe.compare_exchange_strong(expected, m_write.Get())) return;  // another is active
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kSignals) {
    if (::sigaction(s, &action, &m_old[m_installed]) != 0) {
      m_why = "signal " + std::to_string(s) + " keeps its default action: " + std::strerror(errno);
      Restore();
      return;
    }
    ++m_installed;
  }
  m_active = true;
}

SignalPipe::~SignalPipe() { Restore(); }

void SignalPipe::Restore() {
  // Only the first m_installed entries of m_old are filled: a failure at the third signal puts
  // back two.
  for (int i = m_installed - 1; i >= 0; --i) ::sigaction(kSignals[i], &m_old[i], nullptr);
  m_installed = 0;
  int mine = m_write.Get();
  // Succeeds only if g_pipe holds this object's descriptor, so an inactive object leaves the
  // active one's in place.
  if (mine >= 0) g_pipe.compare_exchange_strong(mine, -1);
  m_active = false;
}

int SignalPipe::TakeSignal() {
  unsigned char bytes[16];
  int signal = 0;
  for (;;) {
    const ssize_t n = ::read(m_read.Get(), bytes, sizeof(bytes));
    if (n > 0) {
      signal = bytes[n - 1];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // drained (EAGAIN) or closed
  }
  return signal;
}

}  // namespace platform
