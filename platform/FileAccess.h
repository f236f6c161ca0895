#pragma once
// Where the process keeps its temporary files.
//
//   std::string folder = platform::TemporaryFolder();
//
// Callable from any thread.
#include <string>

namespace platform {

// The process's temporary folder: $TMPDIR, else /tmp.
std::string TemporaryFolder();

}  // namespace platform
