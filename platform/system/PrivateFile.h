#pragma once
// Writes a file that only its owner may read (crash dumps hold memory of the
// process). A symbolic link at the path is never followed.
#include <cstddef>
#include <string>

namespace platform {

// Creates or truncates path (mode 0600) and writes size bytes; false when
// the file cannot be created or any write or the close fails (errno set).
bool WritePrivateFile(const std::string& path, const void* data, size_t size);

}  // namespace platform
