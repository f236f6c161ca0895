/*
 * Wraps stream sockets with abstract addresses, which MakeAddress builds for both connects and for
 * Listen. Connect and ConnectWithin use a non-blocking socket for the attempt and make it blocking
 * before they return it, because WriteAll and ReadExact rely on calls that wait. ReadExactWithin
 * and WriteSome are the ones that bound the wait. The reads go through ReadSome, which lets
 * ReceiveSome collect passed descriptors in m_passed until TakePassed or Close.
 */
#include "platform/UnixSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Abstract addresses start with a NUL byte and are not NUL-terminated.
bool MakeAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
  // The zeroing also supplies the leading NUL; the name is copied in behind it.
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The leading NUL takes one byte of sun_path, so its 108 bytes on Linux leave room for names of
  // up to 107. An empty name is refused with the same errno.
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length decides where an abstract name ends: with sizeof(address) the zero padding would
  // become part of it. "abc" gives 2 + 1 + 3 = 6.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

}  // namespace

UnixSocket::~UnixSocket() { Close(); }

UnixSocket::UnixSocket(UnixSocket&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_passed(std::move(other.m_passed)) {
  other.m_passed.Clear();
}

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept {
  // Without this check a self-assignment would close the very socket it should keep.
  if (this != &other) {
    Close();
    m_fd = std::move(other.m_fd);
    m_passed = std::move(other.m_passed);
    other.m_passed.Clear();
  }
  return *this;
}

void UnixSocket::Close() {
  m_passed.Clear();
  m_fd.Reset();
}

void UnixSocket::Shutdown() {
  if (m_fd.IsValid()) ::shutdown(m_fd.Get(), SHUT_RDWR);
}

UnixSocket UnixSocket::Connect(const std::string& name, uint32_t timeoutMs) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(name, address, length)) return {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Non-blocking for the connect alone: a blocking connect to a listener
    // whose backlog stays full (one that never accepts) would wait without
    // end, past any time limit.
    UnixSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.IsOpen()) return {};
    if (::connect(s.m_fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
      // Left non-blocking, the socket would make WriteAll fail on a full send buffer, as it takes
      // EAGAIN for an error.
      const int flags = ::fcntl(s.m_fd.Get(), F_GETFL);
      if (flags < 0 || ::fcntl(s.m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
      return s;
    }
    // No listener (ECONNREFUSED) or a full backlog (EAGAIN) are the states a
    // busy or not yet started server shows; anything else will not improve.
    const int error = errno;
    if (error != ECONNREFUSED && error != EAGAIN && error != EINTR) return {};
    // Checked after the attempt, so a timeoutMs of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Reports why the last attempt failed, not that time ran out.
      errno = error;
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

UnixSocket UnixSocket::ConnectWithin(const std::string& name, uint32_t timeoutMs) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(name, address, length)) return {};
  // One socket serves all attempts here, while Connect makes a new one for each.
  UnixSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.IsOpen()) return {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A local stream connect completes at once or fails with EAGAIN while
    // the listener's backlog is full: there is nothing to poll for.
    if (::connect(s.m_fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) break;
    const int error = errno;
    // ECONNREFUSED is missing from the list on purpose of the contract: where Connect waits for a
    // listener to appear, this call gives up at once.
    if (error != EAGAIN && error != EINTR) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      // The last attempt may have ended with EINTR; a time-out shows as EAGAIN all the same.
      errno = EAGAIN;
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int flags = ::fcntl(s.m_fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return s;
}

UnixSocket UnixSocket::Listen(const std::string& name, int backlog) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(name, address, length)) return {};
  UnixSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return {};
  if (::bind(s.m_fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
  if (::listen(s.m_fd.Get(), backlog) != 0) return {};
  return s;
}

UnixSocket UnixSocket::Accept() const {
  for (;;) {
    const int fd = ::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UnixSocket(fd);
    if (errno != EINTR) return {};
  }
}

bool UnixSocket::WriteAll(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = ::send(m_fd.Get(), p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      // Part of the data may already have gone out, so after a failure the peer can be left with a
      // truncated message.
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool UnixSocket::WriteAllWithDescriptor(const void* data, size_t n, int descriptor) {
  return SendAllWithDescriptor(m_fd.Get(), data, n, descriptor);
}

PassedDescriptors UnixSocket::TakePassed() {
  PassedDescriptors taken = std::move(m_passed);
  // Leaves the member empty after the move, so that the next call starts from nothing.
  m_passed.Clear();
  return taken;
}

bool UnixSocket::ReadExact(void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = ReadSome(p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool UnixSocket::ReadExactWithin(void* data, size_t n, uint32_t timeoutMs) {
  auto* p = static_cast<uint8_t*>(data);
  // One deadline covers all n bytes, so a peer that sends a byte at a time cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (n > 0) {
    // Rounded up, so that the wait is never shorter than asked.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd item{m_fd.Get(), POLLIN, 0};
    // poll would take a negative time as endless, so a deadline already passed counts as a
    // time-out without asking it.
    const int ready = left.count() > 0 ? ::poll(&item, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0) return false;
    // A close by the peer wakes poll as well; ReadSome then returns 0 and the read fails.
    const ssize_t k = ReadSome(p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

ssize_t UnixSocket::ReadSome(void* data, size_t n) {
  return ReceiveSome(m_fd.Get(), data, n, m_passed);
}

ssize_t UnixSocket::WriteSome(const void* data, size_t n) {
  for (;;) {
    // MSG_DONTWAIT applies to this call alone, so the socket stays blocking for WriteAll.
    const ssize_t k = ::send(m_fd.Get(), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k >= 0 || errno != EINTR) return k;
  }
}

long UnixSocket::PeerUid() const {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // On an empty socket no system call is made, so errno keeps its earlier value.
  if (!m_fd.IsValid() || ::getsockopt(m_fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

size_t UnreadBytes(int fd) {
  int pending = 0;
  // A negative count would become a huge size_t in the cast below.
  if (fd < 0 || ::ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) return 0;
  return static_cast<size_t>(pending);
}

}  // namespace platform
