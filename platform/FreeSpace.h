#pragma once
// The free space of a file system, for refusing downloads that would fill
// it: what an ordinary user may still write (the blocks kept for root do
// not count).
//
// Callable from any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Bytes free to unprivileged users on the file system holding path (a file
// or a folder); nullopt when the system cannot say.
std::optional<uint64_t> FreeDiskBytes(const std::string& path);

}  // namespace platform
