#pragma once
// Files and folders the plug-in hands to the daemon: a private folder for
// page files inside a folder every user can traverse, and access-list
// entries that let one other user (the daemon's) read and delete there.
//
//   std::string folder;
//   if (platform::MakePrivateFolder("/var/tmp", "VexuUni", folder))
//     platform::GrantUserAccess(folder, daemonUid, /*isFolder=*/true);
//
// Callable from any thread. Failures return false and leave errno set.
#include <sys/types.h>

#include <string>

namespace platform {

// The process's temporary folder: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// parent/NAME.UID as a 0700 folder owned by the caller, created when absent.
// It stays in use with the named-user grants of GrantUserAccess on it (one
// folder for every page). An existing entry of that name that is not such a
// folder (a link, a file, someone else's folder, one that grants a group or
// others anything) is never used: a fresh parent/NAME.XXXXXX is made. When
// the fixed folder is in use, empty NAME.XXXXXX folders of ours from earlier
// runs are removed.
bool MakePrivateFolder(const std::string& parent, const std::string& name, std::string& folder);

// Adds a named-user ACL entry for uid: read, write and search on a folder
// (so the user can delete files in it), read on a file. Entries for other
// users are kept.
bool GrantUserAccess(const std::string& path, uid_t uid, bool isFolder);

}  // namespace platform
