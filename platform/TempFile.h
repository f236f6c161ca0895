#pragma once
// A new, empty, uniquely named file in a folder, chosen and created by the
// system (so no other process can have made it first).
#include <string>

namespace platform {

// Creates folder/XXXXXX.tmp with mode 0600; the path, or empty on failure.
std::string CreateUniqueTempFile(const std::string& folder);

}  // namespace platform
