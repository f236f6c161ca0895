#pragma once
// A stream socket in the Linux abstract namespace: the stand-in for a named
// pipe "\\.\pipe\NAME", whose address is the abstract name NAME.
//
//   platform::UnixSocket pipe = platform::UnixSocket::Connect("VexaPrintDaemon", 1000);
//   if (pipe.IsOpen() && pipe.WriteAll(data, n) && pipe.ReadExact(reply, 16)) ...
//
//   platform::UnixSocket server = platform::UnixSocket::Listen("TestPipe");
//   platform::UnixSocket client = server.Accept();
//
// The object owns its descriptor (closed on destruction, movable, not
// copyable). One thread uses an object at a time. Failures return an empty
// socket or false with errno left as the system set it; nothing throws.
// Writes never raise SIGPIPE: a vanished peer is a failed write. Reads
// collect descriptors passed beside the bytes (PassedDescriptors.h) until
// TakePassed; those still held are closed with the socket.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PassedDescriptors.h"
#include "platform/UniqueFd.h"

namespace platform {

class UnixSocket final {
 public:
  UnixSocket() = default;
  explicit UnixSocket(int fd) : m_fd(fd) {}
  ~UnixSocket();
  UnixSocket(UnixSocket&& other) noexcept;
  UnixSocket& operator=(UnixSocket&& other) noexcept;
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;

  // Connects to a listener, retrying while none is there or its backlog is
  // full, until timeoutMs have passed.
  static UnixSocket Connect(const std::string& name, uint32_t timeoutMs);
  // One connect that never blocks: no listener fails at once (errno
  // ECONNREFUSED); a listener whose backlog stays full, one that never
  // accepts, fails after timeoutMs with errno EAGAIN. The socket returned
  // blocks again, as Connect's does.
  static UnixSocket ConnectWithin(const std::string& name, uint32_t timeoutMs);
  // Listens on the abstract name; empty when the name is taken.
  static UnixSocket Listen(const std::string& name, int backlog = 64);
  UnixSocket Accept() const;

  bool IsOpen() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  // Hands the descriptor to the caller, who then owns it.
  int Release() { return m_fd.Release(); }
  void Close();
  // Shuts both directions down, waking a thread blocked on this socket.
  void Shutdown();

  // Writes all n bytes (retrying short writes); false on any error.
  bool WriteAll(const void* data, size_t n);
  // The same, passing descriptor with the first byte (SCM_RIGHTS).
  bool WriteAllWithDescriptor(const void* data, size_t n, int descriptor);
  // What arrived beside the bytes read so far, handed over once.
  PassedDescriptors TakePassed();
  // Reads exactly n bytes; false on error or when the peer closes first.
  bool ReadExact(void* data, size_t n);
  // The same, but false (errno ETIMEDOUT) when the n bytes have not all
  // arrived within timeoutMs.
  bool ReadExactWithin(void* data, size_t n, uint32_t timeoutMs);
  // One read of up to n bytes: bytes read, 0 at end of stream, -1 on error.
  ssize_t ReadSome(void* data, size_t n);
  // One write of up to n bytes that never blocks: bytes written, or -1
  // (errno EAGAIN when the peer's buffer is full), so that a writer can
  // bound how long a peer that does not read holds it up.
  ssize_t WriteSome(const void* data, size_t n);

  // The user id of the process at the other end (SO_PEERCRED), or -1. On a
  // connected client this is the listener's user when it started listening.
  long PeerUid() const;

 private:
  UniqueFd m_fd;
  PassedDescriptors m_passed;
};

// Bytes received on a socket and not yet read (0 when it cannot be told).
size_t UnreadBytes(int fd);

}  // namespace platform
