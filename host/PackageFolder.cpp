/*
 * Provides the folder for job packages and clears out those an earlier run left behind. The
 * folder's name is fixed per user, so a later run finds the same one again. Clean-up deletes a
 * file only when both its name and its first bytes fit a package, and does so through the folder
 * it opened at the start.
 */
#include "host/PackageFolder.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/PinnedFolder.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemLog.h"

namespace host {
namespace {

// "XXXXXX.tmp" as mkstemps fills it.
bool IsPackageName(const std::string& name) {
  // Six characters plus ".tmp" make 10, as in "a1B2c3.tmp". The size is tested first because
  // compare throws when the position lies beyond the end.
  if (name.size() != 10 || name.compare(6, 4, ".tmp") != 0) return false;
  for (int i = 0; i < 6; ++i) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 may be.
    if (!std::isalnum(static_cast<unsigned char>(name[static_cast<size_t>(i)]))) return false;
  }
  return true;
}

// Empty (created, never written) or a zip archive's first local header.
bool LooksLikePackage(const platform::PinnedFolder& folder, const std::string& name, uid_t uid) {
  uint64_t size = 0;
  std::string head;
  if (!folder.ReadFileHead(name, uid, 4, size, head)) return false;
  // The length is given so that exactly four bytes are compared; a file holding just "PK" does not
  // match.
  return size == 0 || head == std::string("PK\3\4", 4);
}

}  // namespace

std::string PreparePackageFolder(const std::string& base, uid_t uid) {
  // With base "/tmp" and uid 1000 this is "/tmp/vexa-packages.1000".
  const std::string path = base + "/vexa-packages." + std::to_string(uid);
  std::string why;
  if (!platform::MakeFolder(path, why)) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "package folder " + path + " cannot be made: " + why);
  }
  // Decides on the folder as opened, whatever MakeFolder reported above.
  if (platform::PinnedFolder::Open(path).IsPrivateTo(uid)) return path;
  // Someone else holds the name (or it is not private): a folder of our own.
  platform::WriteSystemLog(platform::LogLevel::kWarning,
                           "package folder " + path + " is not private to this user; using a new one");
  return platform::MakeUniqueFolder(base + "/vexa-packages.");
}

int RemoveLeftoverPackages(const std::string& folder) {
  const platform::PinnedFolder pinned = platform::PinnedFolder::Open(folder);
  // -1 tells a folder that could not be opened from 0, where nothing was deleted.
  if (!pinned.IsOpen()) return -1;
  const uid_t uid = platform::EffectiveUser();
  std::vector<std::string> found;
  for (const std::string& name : pinned.Names()) {
    if (IsPackageName(name) && LooksLikePackage(pinned, name, uid)) found.push_back(name);
  }
  int removed = 0;
  for (const std::string& name : found) {
    std::string why;
    // A file that cannot be deleted is logged and passed over: three found with one failure
    // returns 2.
    if (pinned.RemoveFile(name, why)) {
      ++removed;
    } else {
      platform::WriteSystemLog(platform::LogLevel::kWarning,
                               "left-over job package " + folder + "/" + name + " cannot be deleted: " + why);
    }
  }
  if (removed > 0) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             std::to_string(removed) + " job package(s) of an earlier run deleted from " + folder);
  }
  return removed;
}

}  // namespace host
