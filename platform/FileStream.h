#pragma once
// C streams over descriptors, for libraries that write through FILE*
// (libpng): a stream on a duplicate of a descriptor the caller keeps, and a
// new private file opened without following a link.
//
//   FILE* out = platform::StreamOnDuplicate(page.Fd());   // fclose(out) leaves page.Fd() open
//
// Any thread; failures return null or an empty descriptor with errno set.
#include <cstdio>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// A writable stream on a duplicate of fd; null (errno set) on failure.
std::FILE* StreamOnDuplicate(int fd);
// path created or truncated, mode 0600, never through a link at its end.
UniqueFd CreatePrivateFile(const std::string& path);

}  // namespace platform
