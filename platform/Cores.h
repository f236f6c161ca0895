#pragma once
// How many cores this process may run on: its CPU affinity, which taskset,
// cpusets and container limits narrow, rather than the cores the machine has.
namespace platform {

// At least 1.
unsigned UsableCores();

}  // namespace platform
