/*
 * Writes the bytes to a hidden temporary file beside the target, then renames it over the target
 * in one step.
 */
#include "platform/ReplaceFile.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// write may take fewer bytes than offered, so the view drops what was taken and the loop offers
// the rest. A count of 0 is a failure, or the loop could spin forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& target, std::string_view bytes, unsigned mode) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // For "/a/b.conf" this gives "/a/.b.conf.XXXXXX". Staying in the target's folder matters because
  // rename cannot cross file systems.
  std::string pattern = (slash == std::string::npos ? "./" : folder) + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_CREAT | O_EXCL: a name that exists, link or not, is never used.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // fsync comes before the rename so that the target's name is not given to data still unwritten.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(name.data(), target.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

}  // namespace platform
