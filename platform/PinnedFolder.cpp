/*
 * Holds a folder's descriptor and performs its checks, listing, reading and removal relative to
 * it, so a renamed or replaced path changes nothing for them. Open reports failure only through
 * IsOpen; the other methods test that themselves and fail or return nothing. MakeFolder and
 * MakeUniqueFolder work on paths and hold no descriptor.
 */
#include "platform/PinnedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

PinnedFolder PinnedFolder::Open(const std::string& path) {
  PinnedFolder folder;
  folder.m_fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder;
}

bool PinnedFolder::IsPrivateTo(uid_t uid) const {
  struct stat st {};
  // The mask selects the group and other bits: 0700 passes, while 0750 leaves 050 and fails.
  return IsOpen() && ::fstat(m_fd.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

// The duplicate shares its read position with m_fd; without the rewind a second call would start
// where the first ended.
std::vector<std::string> PinnedFolder::Names() const {
  std::vector<std::string> names;
  if (!IsOpen()) return names;
  // readdir needs a descriptor of its own: closedir closes it.
  const int copy = ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

bool PinnedFolder::ReadFileHead(const std::string& name, uid_t uid, size_t count, uint64_t& size,
                                std::string& head) const {
  if (!IsOpen()) return false;
  // O_NONBLOCK keeps a FIFO from blocking the open before the type check.
  UniqueFd fd(::openat(m_fd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) return false;
  size = static_cast<uint64_t>(st.st_size);
  // Sized for the most pread may store, then cut to what came: count 512 on a 100-byte file leaves
  // 100 bytes.
  head.assign(count, '\0');
  const ssize_t got = count == 0 ? 0 : ::pread(fd.Get(), head.data(), count, 0);
  if (got < 0) return false;
  head.resize(static_cast<size_t>(got));
  return true;
}

bool PinnedFolder::RemoveFile(const std::string& name, std::string& why) const {
  if (!IsOpen()) {
    why = "folder not open";
    return false;
  }
  if (::unlinkat(m_fd.Get(), name.c_str(), 0) == 0) return true;
  why = std::strerror(errno);
  return false;
}

bool MakeFolder(const std::string& path, std::string& why) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  why = std::strerror(errno);
  return false;
}

std::string MakeUniqueFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string pattern = prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::string();
  return pattern;
}

}  // namespace platform
