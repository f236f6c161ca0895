#pragma once
// The daemon's own folder for job packages, and the clean-up at start of
// packages an earlier run left behind (a crash, a kill).
//
//   std::string folder = host::PreparePackageFolder(platform::TemporaryFolder(), getuid());
//   int removed = host::RemoveLeftoverPackages(folder);   // one log line names how many
//
// The folder is "vexa-packages.<uid>" under the base, mode 0700, owned by
// the user and no link; when that name is held by someone else, a fresh
// private folder is made instead (mkdtemp). Packages are the names the
// package writer makes ("XXXXXX.tmp"), regular files of the user that are
// empty or begin as a zip archive; nothing else in the folder is touched.
//
// Thread safety: start-up, before the pipe server runs.
#include <sys/types.h>

#include <string>

namespace host {

// Empty when no private folder can be had.
std::string PreparePackageFolder(const std::string& base, uid_t uid);
// The number removed; -1 when the folder cannot be read.
int RemoveLeftoverPackages(const std::string& folder);

}  // namespace host
