/*
 * The sender creates a memory file, fills it and seals it; the receiver asks the kernel about the
 * descriptor it got, then reads by offset.
 */
#include "platform/SealedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

// The header spells the seals as numbers; this stops the build if they differ from the system's.
static_assert(kPageSeals == (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK), "the seals the header names");

SealedFile SealedFile::Create(const std::string& name) {
  // Without MFD_ALLOW_SEALING a memfd starts out with F_SEAL_SEAL set, and Seal would fail.
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd < 0 ? SealedFile() : SealedFile(fd);
}

bool SealedFile::Seal() {
  if (!IsOpen()) {
    errno = EBADF;
    return false;
  }
  return ::fcntl(m_fd.Get(), F_ADD_SEALS, kPageSeals | F_SEAL_SEAL) == 0;
}

bool SealedFile::Size(uint64_t& bytes) const {
  struct stat st {};
  if (::fstat(m_fd.Get(), &st) != 0) return false;
  bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CheckSealedFile(int fd, uint64_t maxBytes, uint64_t& size, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  const int access = ::fcntl(fd, F_GETFL);
  // An O_PATH descriptor can pass the access mode test yet cannot be read, so it is tested
  // separately.
  if (access < 0 || (access & O_ACCMODE) == O_WRONLY || (access & O_PATH)) {
    why = "is not open for reading";
    return false;
  }
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // F_GET_SEALS gives -1 for files that do not support seals, which are refused too; seals beyond
  // the required three are accepted.
  if (seals < 0 || (seals & kPageSeals) != kPageSeals) {
    why = "is not sealed against change (its sender could still alter it)";
    return false;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    why = "is larger than any page image (" + std::to_string(st.st_size) + " bytes)";
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

long ReadAt(int fd, void* buffer, unsigned long n, uint64_t offset) {
  ssize_t k;
  // Only a call interrupted by a signal is repeated; a short count goes back to the caller as it
  // is.
  do {
    k = ::pread(fd, buffer, n, static_cast<off_t>(offset));
  } while (k < 0 && errno == EINTR);
  return static_cast<long>(k);
}

}  // namespace platform
