#include "host/PackageFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/UniqueFd.h"

namespace host {
namespace {

// "XXXXXX.tmp" as mkstemps fills it.
bool IsPackageName(const char* name) {
  if (std::strlen(name) != 10 || std::strcmp(name + 6, ".tmp") != 0) return false;
  for (int i = 0; i < 6; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool IsPrivateFolder(int fd, uid_t uid) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// Empty (created, never written) or a zip archive's first local header.
bool LooksLikePackage(int dir, const char* name, uid_t uid) {
  platform::UniqueFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) return false;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) return false;
  if (st.st_size == 0) return true;
  char magic[4] = {};
  return pread(fd.Get(), magic, sizeof(magic), 0) == 4 && std::memcmp(magic, "PK\3\4", 4) == 0;
}

}  // namespace

std::string PreparePackageFolder(const std::string& base, uid_t uid) {
  const std::string path = base + "/vexa-packages." + std::to_string(uid);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "package folder " + path + " cannot be made: " + std::strerror(errno));
  }
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.IsValid() && IsPrivateFolder(fd.Get(), uid)) return path;
  // Someone else holds the name (or it is not private): a folder of our own.
  platform::WriteSystemLog(platform::LogLevel::kWarning,
                           "package folder " + path + " is not private to this user; using a new one");
  std::string pattern = base + "/vexa-packages.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return std::string();
  return std::string(name.data());
}

int RemoveLeftoverPackages(const std::string& folder) {
  platform::UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.IsValid()) return -1;
  const uid_t uid = geteuid();
  DIR* dir = fdopendir(dup(dirFd.Get()));
  if (!dir) return -1;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    if (IsPackageName(entry->d_name) && LooksLikePackage(dirFd.Get(), entry->d_name, uid)) {
      found.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : found) {
    if (unlinkat(dirFd.Get(), name.c_str(), 0) == 0) {
      ++removed;
    } else {
      platform::WriteSystemLog(platform::LogLevel::kWarning,
                               "left-over job package " + folder + "/" + name + " cannot be deleted: " +
                                   std::strerror(errno));
    }
  }
  if (removed > 0) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             std::to_string(removed) + " job package(s) of an earlier run deleted from " + folder);
  }
  return removed;
}

}  // namespace host
