#pragma once
// The one conversion between seconds since 1970 and the local calendar
// (the time zone the user set), both ways, and the local time now.
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// False when the system cannot express t in local time.
bool ToLocalTime(int64_t t, std::tm& out);
// The seconds of a local calendar time (tm_isdst -1: let the zone decide);
// false when it has none.
bool FromLocalTime(std::tm local, int64_t& t);
// Now, in local time; milliseconds (may be null) gets the part below a second.
std::tm LocalNow(long* milliseconds);
// Now, in seconds since 1970.
int64_t SecondsNow();

// The local time zone as the system describes it.
struct TimeZoneFacts {
  int32_t biasMinutes = 0;      // minutes west of UTC, standard time
  std::string standardName;
  std::string daylightName;
  bool hasDaylight = false;
};
TimeZoneFacts LocalTimeZone();

}  // namespace platform
