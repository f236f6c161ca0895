/*
 * Settles the user's settings path by trying the executable's folder first and a product folder in
 * the per-user data second. The deciding overload takes both paths as arguments; the one without
 * arguments supplies the platform's. The machine-wide path is taken as named, without a probe.
 */
#include "settings/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/UserPaths.h"
#include "platform/Version.h"

namespace fs = std::filesystem;

namespace settings {

bool ProbeWritable(const fs::path& path) {
  std::error_code ec;
  // Asked before the open, which creates a missing file. symlink_status does not follow links, so
  // a dangling link counts as existing and is not removed.
  const bool existed = fs::exists(fs::symlink_status(path, ec));
  bool writable;
  {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    writable = probe.is_open();
  }
  if (writable && !existed) fs::remove(path, ec);
  return writable;
}

fs::path ChooseSettingsFile(const fs::path& exe, const fs::path& appData) {
  fs::path name;
  if (!exe.empty()) {
    fs::path beside = exe;
    beside.replace_extension(".config");
    if (ProbeWritable(beside)) return beside;
    name = beside.filename();
  } else {
    name = fs::path(platform::version::kProductName).concat(".config");
  }
  if (appData.empty()) return fs::path();
  const fs::path folder = appData / platform::version::kProductName;
  std::error_code ec;
  fs::create_directories(appData, ec);
  // True only when this call made the folder, so an existing folder keeps its permissions.
  if (fs::create_directory(folder, ec)) {
    // The file holds the saved password; its folder is the user's alone.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return folder / name;
}

fs::path MachineSettingsFile() {
  const char* named = std::getenv(kMachineSettingsVariable);
  return named ? fs::path(named) : fs::path(kMachineSettingsPath);
}

fs::path ChooseSettingsFile() { return ChooseSettingsFile(platform::ExecutablePath(), platform::UserDataFolder()); }

}  // namespace settings
