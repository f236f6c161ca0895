#pragma once
// IPv4 stream sockets for the server link and its simulator: name
// resolution, connect with a time-out, listen and accept on loopback, and
// the non-blocking calls the client's connection performs on its descriptor.
//
//   platform::SocketAddress a;
//   if (platform::ResolveIPv4("print.example", 10035, false, a)) {
//     platform::TcpSocket s = platform::TcpSocket::Connect(a, 5000);   // TCP_NODELAY set
//   }
//   platform::TcpSocket server = platform::TcpSocket::Listen("127.0.0.1", 0);
//   uint16_t port = server.LocalPort();
//
// The object owns its descriptor (closed on destruction, movable, not
// copyable); one thread uses an object at a time, except Shutdown, which
// may wake a thread blocked on the socket. Failures return an empty socket
// or false with errno as the system set it; nothing throws. Writes never
// raise SIGPIPE.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// A 16-byte IPv4 socket address as the system lays it out (family, port,
// address, zero padding).
struct SocketAddress {
  uint8_t bytes[16] = {};
  uint16_t Port() const;
};

// The first IPv4 stream address of host (a name or a dotted address).
// canonical asks the lookup for the canonical name as well.
bool ResolveIPv4(const std::string& host, uint16_t port, bool canonical, SocketAddress& out);
SocketAddress LoopbackAddress(uint16_t port);

class TcpSocket final {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : m_fd(fd) {}
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Non-blocking connect waited for up to timeoutMs. The socket is left
  // non-blocking with TCP_NODELAY. A time-out reports ECONNREFUSED.
  static TcpSocket Connect(const SocketAddress& address, uint32_t timeoutMs);
  // Listens on host:port (port 0 = any free port), with SO_REUSEADDR.
  static TcpSocket Listen(const std::string& host, uint16_t port, int backlog = 64);
  // Blocking accept; the accepted socket has TCP_NODELAY.
  TcpSocket Accept() const;

  bool IsOpen() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  int Release() { return m_fd.Release(); }
  void Close();
  void Shutdown();
  uint16_t LocalPort() const;

  // Blocking helpers for simple peers (the simulator, tests, benchmarks).
  bool WriteAll(const void* data, size_t n);
  bool ReadExact(void* data, size_t n);
  ssize_t ReadSome(void* data, size_t n);

 private:
  UniqueFd m_fd;
};

// Non-blocking calls on a connected descriptor. Each returns the bytes moved
// (0 at end of stream for reads), or -1 with error set to the errno;
// kWouldBlock stands for EAGAIN.
inline constexpr int kWouldBlock = 11;
ssize_t SocketReceive(int fd, void* data, size_t n, int& error);
// Succeeds (returns 0) when data is waiting or the peer has closed, without
// taking anything out of the stream.
ssize_t SocketPeek(int fd, int& error);
ssize_t SocketSend(int fd, const void* data, size_t n, int& error);
// Shuts both directions down, waking every thread polling the descriptor.
void SocketShutdown(int fd);

}  // namespace platform
