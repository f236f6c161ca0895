/*
 * Wraps descriptors for C stdio and creates files only their owner can use.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::FILE* StreamOnDuplicate(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::FILE* file = ::fdopen(own, "wb");
  if (!file) {
    // close may overwrite errno, so the error from fdopen is kept for the caller.
    const int error = errno;
    ::close(own);
    errno = error;
  }
  return file;
}

UniqueFd CreatePrivateFile(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace platform
