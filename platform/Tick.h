#pragma once
// The one tick count of the program: milliseconds since an arbitrary start,
// wrapping every 49.7 days. Compare ticks by unsigned difference.
#include <cstdint>

namespace platform {

uint32_t GetTickCount();

}  // namespace platform
