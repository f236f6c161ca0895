#pragma once
// An unnamed file in memory (memfd) that is written once, then sealed
// against every change, and handed to another process as a descriptor: no
// path reaches it, so no other account can read, replace, delete or
// pre-create it, and once sealed not even its writer can change it. And the
// receiving side's check of such a descriptor.
//
//   platform::SealedFile page = platform::SealedFile::Create("PAGE0000.PNG");
//   write into page.Fd() ...; if (!page.Seal()) fail;
//   platform::SendAllWithDescriptor(socket, message, n, page.Fd());
//
//   uint64_t size; std::string why;                       // the receiver
//   if (!platform::CheckSealedFile(fd, maxBytes, size, why)) refuse(why);
//   platform::ReadAt(fd, buffer, n, offset);
//
// The file's pages are memory (tmpfs), counted against the writer's memory
// cgroup and its RLIMIT_FSIZE; a write past either fails.
//
// One thread at a time per object; the free functions from any thread.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// What a receiver requires: no write, no growing, no shrinking, ever again.
inline constexpr int kPageSeals = 0x0008 /*F_SEAL_WRITE*/ | 0x0004 /*F_SEAL_GROW*/ | 0x0002 /*F_SEAL_SHRINK*/;

class SealedFile final {
 public:
  SealedFile() = default;
  // Empty (errno set) when no memory file can be made. The name only
  // labels it in /proc; it is no path.
  static SealedFile Create(const std::string& name);

  bool IsOpen() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  // Seals it against writing, growing, shrinking and further seals. False
  // (errno set) when it cannot be sealed, e.g. while a writable mapping of
  // it exists.
  bool Seal();
  // Its size in bytes; false (errno set) when it cannot be read.
  bool Size(uint64_t& bytes) const;
  void Close() { m_fd.Reset(); }

 private:
  explicit SealedFile(int fd) : m_fd(fd) {}
  UniqueFd m_fd;
};

// True when fd is a readable regular file carrying kPageSeals whose size is
// at most maxBytes, with its size; false with why otherwise.
bool CheckSealedFile(int fd, uint64_t maxBytes, uint64_t& size, std::string& why);

// Up to n bytes from offset, whatever the descriptor's file offset (which a
// passed descriptor shares with its sender): count, 0 past the end, -1 on
// error (errno set).
long ReadAt(int fd, void* buffer, unsigned long n, uint64_t offset);

}  // namespace platform
