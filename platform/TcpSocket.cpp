/*
 * Wraps the IPv4 socket calls together with their retries. Connect leaves its socket non-blocking
 * while Accept returns a blocking one, so WriteAll and ReadSome handle both: when a call would
 * block, they wait in poll and try again. SocketReceive, SocketPeek and SocketSend work on a bare
 * descriptor instead, do not wait, and hand the error back through a parameter. Addresses travel
 * as the raw bytes of a sockaddr_in and are copied in and out.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/Tick.h"

namespace platform {

static_assert(sizeof(sockaddr_in) == sizeof(SocketAddress::bytes), "an IPv4 address is 16 bytes");

namespace {

void SetNoDelay(int fd) {
  // A header written apart from its body would wait for the peer's delayed
  // acknowledgement under Nagle's algorithm.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Copied, not cast, because the byte array need not be aligned as a sockaddr_in must be.
sockaddr_in ToSockaddr(const SocketAddress& a) {
  sockaddr_in s;
  std::memcpy(&s, a.bytes, sizeof(s));
  return s;
}

}  // namespace

uint16_t SocketAddress::Port() const { return ntohs(ToSockaddr(*this).sin_port); }

bool ResolveIPv4(const std::string& host, uint16_t port, bool canonical, SocketAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  hints.ai_flags = canonical ? AI_CANONNAME : 0;
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) return false;
  bool ok = false;
  // Only the first result is looked at; out stays untouched when the function fails.
  if (result->ai_addrlen == sizeof(out.bytes)) {
    std::memcpy(out.bytes, result->ai_addr, sizeof(out.bytes));
    ok = true;
  }
  ::freeaddrinfo(result);
  return ok;
}

SocketAddress LoopbackAddress(uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SocketAddress a;
  std::memcpy(a.bytes, &s, sizeof(s));
  return a;
}

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept = default;

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept = default;

void TcpSocket::Close() { m_fd.Reset(); }

void TcpSocket::Shutdown() {
  // The descriptor stays open, so its number cannot be reused while another thread is still
  // blocked on it; Close gives it up.
  if (m_fd.IsValid()) ::shutdown(m_fd.Get(), SHUT_RDWR);
}

TcpSocket TcpSocket::Connect(const SocketAddress& address, uint32_t timeoutMs) {
  TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.IsOpen()) return {};
  SetNoDelay(s.m_fd.Get());
  const sockaddr_in target = ToSockaddr(address);
  if (::connect(s.m_fd.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) return s;
  if (errno != EINPROGRESS) return {};
  const uint32_t start = GetTickCount();
  for (;;) {
    int wait = -1;
    // 0xFFFFFFFF means no limit, and wait then stays -1, which poll takes as endless.
    if (timeoutMs != 0xFFFFFFFFu) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
      // gives 32.
      const uint32_t elapsed = GetTickCount() - start;
      if (elapsed >= timeoutMs) {
        errno = ECONNREFUSED;
        return {};
      }
      wait = static_cast<int>(timeoutMs - elapsed);
    }
    pollfd p{s.m_fd.Get(), POLLOUT, 0};
    const int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) continue;  // re-checks the deadline
    // Writability only says that the connect has ended; SO_ERROR says whether it succeeded.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(s.m_fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return {};
    if (error != 0) {
      errno = error;
      return {};
    }
    return s;
  }
}

TcpSocket TcpSocket::Listen(const std::string& host, uint16_t port, int backlog) {
  TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return {};
  int on = 1;
  ::setsockopt(s.m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    return {};
  }
  if (::bind(s.m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return {};
  if (::listen(s.m_fd.Get(), backlog) != 0) return {};
  return s;
}

TcpSocket TcpSocket::Accept() const {
  for (;;) {
    const int fd = ::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SetNoDelay(fd);
      return TcpSocket(fd);
    }
    // ECONNABORTED concerns one client that left before it was accepted; the listener itself still
    // works, so the loop takes the next one.
    if (errno != EINTR && errno != ECONNABORTED) return {};
  }
}

uint16_t TcpSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  // After Listen with port 0 this yields the port that the system picked.
  if (::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

bool TcpSocket::WriteAll(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::send(m_fd.Get(), p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A full send buffer on a non-blocking socket. The wait has no time limit, and its result can
    // be ignored because the next send reports any error.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{m_fd.Get(), POLLOUT, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool TcpSocket::ReadExact(void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ReadSome(p, n);
    // End of stream before n bytes counts as failure too; the bytes read until then are in data
    // and gone from the stream.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

ssize_t TcpSocket::ReadSome(void* data, size_t n) {
  for (;;) {
    const ssize_t r = ::recv(m_fd.Get(), data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{m_fd.Get(), POLLIN, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    return r;
  }
}

// The calls below turn EWOULDBLOCK into EAGAIN, so callers need to compare with kWouldBlock only.
static_assert(kWouldBlock == EAGAIN, "kWouldBlock stands for EAGAIN");

ssize_t SocketReceive(int fd, void* data, size_t n, int& error) {
  for (;;) {
    // MSG_DONTWAIT makes this one call non-blocking, whatever the mode of the descriptor. error is
    // written only on failure.
    const ssize_t r = ::recv(fd, data, n, MSG_DONTWAIT);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

ssize_t SocketPeek(int fd, int& error) {
  char byte;
  for (;;) {
    const ssize_t r = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    // Both 1 (a byte is waiting) and 0 (the peer has closed) become 0; a SocketReceive afterwards
    // tells them apart.
    if (r >= 0) return 0;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

ssize_t SocketSend(int fd, const void* data, size_t n, int& error) {
  for (;;) {
    const ssize_t w = ::send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

void SocketShutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace platform
