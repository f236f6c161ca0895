#pragma once
// The system log (syslog, kept by the journal): where the daemon reports what
// an administrator needs to know and no window can show.
#include <string>

namespace platform {

enum class LogLevel { kError, kWarning, kInfo };

void WriteSystemLog(LogLevel level, const std::string& message);

}  // namespace platform
