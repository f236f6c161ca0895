/*
 * Asks statvfs for the available blocks and turns them into bytes.
 */
#include "platform/FreeSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace platform {

std::optional<uint64_t> FreeDiskBytes(const std::string& path) {
  struct statvfs fs {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &fs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  const uint64_t blocks = fs.f_bavail;
  const uint64_t size = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // Saturates instead of wrapping, since a wrapped product could look like a nearly full disk.
  if (size && blocks > std::numeric_limits<uint64_t>::max() / size) return std::numeric_limits<uint64_t>::max();
  return blocks * size;
}

}  // namespace platform
