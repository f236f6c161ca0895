/*
 * Sends each line to the sink when one is set and to syslog otherwise, choosing by the one Capture
 * of the process under its lock.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace platform {
namespace {

struct Capture {
  std::mutex lock;
  SystemLogSink sink;
};

Capture& TheCapture() {
  static Capture capture;
  return capture;
}

}  // namespace

void SetSystemLogSink(SystemLogSink sink) {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> hold(capture.lock);
  capture.sink = std::move(sink);
}

void WriteSystemLog(LogLevel level, const std::string& message) {
  {
    Capture& capture = TheCapture();
    std::lock_guard<std::mutex> hold(capture.lock);
    if (capture.sink) {
      // The sink runs with the lock held, so it must not log or set a sink itself: the mutex is
      // not recursive.
      capture.sink(level, message);
      return;
    }
  }
  const int priority = level == LogLevel::kError ? LOG_ERR : level == LogLevel::kWarning ? LOG_WARNING : LOG_INFO;
  // The fixed format keeps percent signs in the message from being read as conversions.
  syslog(LOG_USER | priority, "%s", message.c_str());
}

}  // namespace platform
