/*
 * Stateless wrappers over system calls that report failure through their return values.
 */
#include "platform/ProcessIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

uid_t EffectiveUser() { return ::geteuid(); }

std::optional<std::string> AccountName(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when no account matches, so both are tested. The
  // entry's strings live in buffer, so the name is copied out before buffer goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

bool RemoveOwnFile(const std::string& path, std::string& why) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  why = std::strerror(errno);
  return false;
}

}  // namespace platform
