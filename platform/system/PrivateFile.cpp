/*
 * Opens a file for its owner, refusing a symbolic link as the last part of the path, and writes
 * the buffer in full, carrying on after short or interrupted writes.
 */
#include "platform/system/PrivateFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool WritePrivateFile(const std::string& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, and the caller is to see the write's error.
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace platform
