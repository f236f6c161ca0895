#pragma once
// How many cores this process may run on: its CPU affinity, which taskset,
// cpusets and container limits narrow, rather than the cores the machine has;
// and how much memory the machine has.
#include <cstdint>
#include <optional>

namespace platform {

// At least 1.
unsigned UsableCores();
// The machine's physical memory; nullopt when the system does not say.
std::optional<uint64_t> PhysicalMemoryBytes();

}  // namespace platform
