#pragma once
// Collects the crash report and the dump contents of this process at the
// moment of a fatal signal, from uname, /etc/os-release, /proc and the
// signal's machine context.
//
// Runs on the crashing thread (or a test's); every step that fails leaves
// its fields empty or zero.
#include "diagnostics/CrashReport.h"
#include "diagnostics/MiniDump.h"
#include "platform/system/FatalSignals.h"

namespace diagnostics {

// Stack bytes kept in the dump per thread, from the stack pointer upward.
inline constexpr uint64_t kMaxDumpStackBytes = 256 * 1024;
inline constexpr size_t kMaxStackFrames = 128;

// signal may be null: the report then has no exception, stack or context.
void CollectCrashReport(const platform::FatalSignal* signal, CCrashReport& report, MiniDumpContents& dump);

// "Normal", "Idle", …: the priority class that a nice value stands for.
std::string PriorityClassName(int nice, bool realtime);

}  // namespace diagnostics
