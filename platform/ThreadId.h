#pragma once
// The kernel's id of the calling thread, as the system's tools show it.
#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();

}  // namespace platform
