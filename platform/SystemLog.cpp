#include "platform/SystemLog.h"

#include <syslog.h>

namespace platform {

void WriteSystemLog(LogLevel level, const std::string& message) {
  const int priority = level == LogLevel::kError ? LOG_ERR : level == LogLevel::kWarning ? LOG_WARNING : LOG_INFO;
  syslog(LOG_USER | priority, "%s", message.c_str());
}

}  // namespace platform
