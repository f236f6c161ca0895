#pragma once
// The system log (syslog, kept by the journal): where the daemon reports what
// an administrator needs to know and no window can show.
//
// The one seam for tests: when the environment variable VEXA_SYSLOG_FILE
// (kSystemLogFileVariable) names a file, each line is appended to that file
// instead, as "<level>: <message>\n" (level "error", "warning" or "info"), and
// nothing reaches the journal. Processes started from there inherit it, so
// one file collects the lines of a whole process tree. The variable is
// ignored in set-user-ID programs; when the file cannot be written, the line
// goes to syslog after all rather than nowhere. Tests install it with
// CSystemLogCapture (tests/support/SystemLogCapture.h).
//
// Callable from any thread: every line is one append, so the lines of
// several threads and processes do not mix.
#include <string>

namespace platform {

enum class LogLevel { kError, kWarning, kInfo };

inline constexpr char kSystemLogFileVariable[] = "VEXA_SYSLOG_FILE";

void WriteSystemLog(LogLevel level, const std::string& message);

}  // namespace platform
