/*
 * Wraps the C library's calendar functions, using the reentrant localtime_r so that callers share
 * no static result buffer.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace platform {

bool ToLocalTime(int64_t t, std::tm& out) {
  const time_t seconds = static_cast<time_t>(t);
  out = std::tm{};
  return localtime_r(&seconds, &out) != nullptr;
}

// local is a copy, so the normalising done by mktime does not reach the caller.
bool FromLocalTime(std::tm local, int64_t& t) {
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return false;
  t = static_cast<int64_t>(seconds);
  return true;
}

std::tm LocalNow(long* milliseconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  if (milliseconds) *milliseconds = ts.tv_nsec / 1000000;
  return tm;
}

int64_t SecondsNow() { return static_cast<int64_t>(::time(nullptr)); }

// tzset fills the globals read here. timezone counts seconds west of UTC, so one hour east is
// -3600 and gives -60 minutes.
TimeZoneFacts LocalTimeZone() {
  ::tzset();
  TimeZoneFacts facts;
  facts.biasMinutes = static_cast<int32_t>(::timezone / 60);
  facts.standardName = ::tzname[0] ? ::tzname[0] : "";
  facts.daylightName = ::tzname[1] ? ::tzname[1] : "";
  facts.hasDaylight = ::daylight != 0;
  return facts;
}

}  // namespace platform
