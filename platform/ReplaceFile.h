#pragma once
// Replacing a file's contents whole: the bytes go to a new file that the
// system creates exclusively in the target's folder (never following a link
// planted there), are flushed to disk, and the new file is renamed over the
// target. A failure at any step removes the new file and leaves the target
// as it was.
#include <string>
#include <string_view>

namespace platform {

// mode: the new file's permission bits (e.g. 0600). False on any failure.
bool ReplaceFileContents(const std::string& target, std::string_view bytes, unsigned mode);

}  // namespace platform
