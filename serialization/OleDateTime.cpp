/*
 * Converts between calendar fields and the day count with fraction, using days since 1970 as the
 * middle step. Setting checks the fields and records the outcome in m_status; reading back refuses
 * a value not marked valid. The packed forms go through the same two methods, so they share these
 * checks and whole-second precision.
 */
#include "serialization/OleDateTime.h"

#include <cmath>

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kOleEpochDays = 25569;
}  // namespace

bool COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    m_status = invalid;
    return false;
  }
  int64_t y;
  unsigned m, d;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The round trip exposes days the month lacks: 31 April comes back with another day number and
  // is refused. m_dt keeps its old value then.
  CivilFromDays(days, y, m, d);
  if (static_cast<int>(d) != day) {
    m_status = invalid;
    return false;
  }
  const double fraction = ((hour * 60.0 + minute) * 60.0 + second) / 86400.0;
  // 1970-01-01 06:00 gives 25569.25; 1899-12-29 18:00 gives -1 - 0.75 = -1.75.
  const double whole = static_cast<double>(days + kOleEpochDays);
  // Before the epoch the fraction counts away from zero, as automation dates do.
  m_dt = whole >= 0 ? whole + fraction : whole - fraction;
  m_status = valid;
  return true;
}

bool COleDateTime::GetAsSystemTime(SystemTime& out) const {
  // The bound keeps the integer conversions below in range.
  if (m_status != valid || !std::isfinite(m_dt) || std::fabs(m_dt) > 3000000.0) return false;
  double whole = std::trunc(m_dt);
  double fraction = std::fabs(m_dt - whole);
  int64_t seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += m_dt >= 0 ? 1 : -1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole) - kOleEpochDays, y, m, d);
  if (y < 0 || y > 65535) return false;
  out.wYear = static_cast<uint16_t>(y);
  out.wMonth = static_cast<uint16_t>(m);
  out.wDay = static_cast<uint16_t>(d);
  // 1970-01-01 was a Thursday: (0 + 11) % 7 = 4. The extra 7 keeps earlier days positive: -1 gives
  // 10 % 7 = 3.
  out.wDayOfWeek = static_cast<uint16_t>(((static_cast<int64_t>(whole) - kOleEpochDays) % 7 + 11) % 7);
  out.wHour = static_cast<uint16_t>(seconds / 3600);
  out.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
  out.wSecond = static_cast<uint16_t>(seconds % 60);
  out.wMilliseconds = 0;
  return true;
}

PackedDateTime ToPacked(const COleDateTime& v) {
  SystemTime st;
  if (!v.GetAsSystemTime(st)) return {};
  return ToPacked(st);
}

void FromPacked(const PackedDateTime& p, COleDateTime& v) {
  v.SetDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second);
}
