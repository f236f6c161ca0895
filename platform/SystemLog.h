#pragma once
// The system log (syslog, kept by the journal): where the daemon reports what
// an administrator needs to know and no window can show.
//
// Thread safety: WriteSystemLog may be called from any thread.
#include <functional>
#include <string>

namespace platform {

enum class LogLevel { kError, kWarning, kInfo };

void WriteSystemLog(LogLevel level, const std::string& message);

// Test seam: while a sink is set, lines go to it instead of the journal;
// an empty sink restores the journal.
using SystemLogSink = std::function<void(LogLevel, const std::string&)>;
void SetSystemLogSink(SystemLogSink sink);

}  // namespace platform
