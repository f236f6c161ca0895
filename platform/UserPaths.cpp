/*
 * Finds the program's own path through /proc and the user's data and state folders through the
 * environment. Each call looks afresh, creates nothing on disk and answers with an empty path when
 * it has nothing to go on.
 */
#include "platform/UserPaths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative value counts as unset: "data" falls through to $HOME, while "/srv/data" is returned
  // as it stands.
  if (data && *data == '/') return std::filesystem::path(data);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::filesystem::path();
}

std::filesystem::path UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::filesystem::path(state);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "state";
  return std::filesystem::path();
}

}  // namespace platform
