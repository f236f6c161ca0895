#include "platform/SystemLog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

const char* LevelName(LogLevel level) {
  return level == LogLevel::kError ? "error" : level == LogLevel::kWarning ? "warning" : "info";
}

// One write with O_APPEND, so that concurrent writers never interleave
// inside a line.
bool AppendLine(const char* path, const std::string& line) {
  UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.IsValid()) return false;
  ssize_t written = 0;
  do {
    written = ::write(fd.Get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(line.size())) return false;
  return ::close(fd.Release()) == 0;
}

}  // namespace

void WriteSystemLog(LogLevel level, const std::string& message) {
  const char* capture = ::secure_getenv(kSystemLogFileVariable);
  if (capture && *capture && AppendLine(capture, std::string(LevelName(level)) + ": " + message + "\n")) return;
  const int priority = level == LogLevel::kError ? LOG_ERR : level == LogLevel::kWarning ? LOG_WARNING : LOG_INFO;
  syslog(LOG_USER | priority, "%s", message.c_str());
}

}  // namespace platform
