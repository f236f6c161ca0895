#include "platform/ScratchFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

// mkstemps over folder/XXXXXX<suffix>; the open descriptor, or invalid.
UniqueFd MakeUniqueFile(const std::string& folder, const std::string& suffix, std::string& path) {
  std::string pattern = folder + "/XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (fd.IsValid()) path.assign(name.data());
  return fd;
}

}  // namespace

bool ScratchFolder::Create(const std::string& parent, const std::string& prefix) {
  Remove();
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder 0700 whatever the umask.
  if (!mkdtemp(name.data())) return false;
  m_path.assign(name.data());
  return true;
}

bool ScratchFolder::CreateFile(const std::string& suffix, const void* data, size_t size, mode_t mode,
                               std::string& path) {
  if (!IsValid()) return false;
  std::string name;
  UniqueFd fd = MakeUniqueFile(m_path, suffix, name);
  if (!fd.IsValid()) return false;
  bool ok = ::fchmod(fd.Get(), mode) == 0;
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd.Get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // A file that did not reach the disk whole must not be run or read.
  if (::close(fd.Release()) != 0) ok = false;
  if (!ok) {
    ::unlink(name.c_str());
    return false;
  }
  path = std::move(name);
  return true;
}

bool ScratchFolder::CreateEmptyFile(const std::string& suffix, std::string& path) {
  if (!IsValid()) return false;
  std::string name;
  UniqueFd fd = MakeUniqueFile(m_path, suffix, name);
  if (!fd.IsValid()) return false;
  if (::close(fd.Release()) != 0) {
    ::unlink(name.c_str());
    return false;
  }
  path = std::move(name);
  return true;
}

bool ScratchFolder::Remove() {
  if (m_path.empty()) return true;
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
  const bool gone = !error;
  m_path.clear();
  return gone;
}

std::string ScratchFolder::Release() { return std::exchange(m_path, std::string()); }

}  // namespace platform
