#pragma once
// Renaming a file only where nothing is in the way: the one move that can
// never replace another file (a damaged configuration put aside must not
// take the place of one put aside before it).
//
//   if (platform::RenameNoReplace(file, aside) == EEXIST) ... try another name
//
// Thread safety: a free function; the file system decides races.
#include <string>

namespace platform {

// 0, or the errno of the failure (EEXIST when to exists).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
