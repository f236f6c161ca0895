#pragma once
// The module's counters, which decide whether the plug-in may be unloaded:
// live render objects and class-factory locks. Changed only atomically, from
// whichever thread creates, releases or locks.
#include <atomic>
#include <cstdint>

namespace module {

inline std::atomic<int32_t> g_liveObjects{0};
inline std::atomic<int32_t> g_serverLocks{0};

}  // namespace module
