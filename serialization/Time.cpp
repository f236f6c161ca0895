/*
 * Converts between seconds since 1970 and local calendar fields, in both directions, through the
 * platform's local time calls. Every failed conversion ends in the invalid time, false or an empty
 * result, so no exception is needed to report it.
 */
#include "serialization/Time.h"

#include <ctime>

#include "platform/LocalTime.h"

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  // Seconds may run to 61 because the C library's tm has long left room for leap seconds.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 61) {
    m_time = kInvalid;
    return;
  }
  std::tm tm{};
  // tm counts years from 1900 and months from 0: April 2015 becomes tm_year 115 and tm_mon 3.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  int64_t t = 0;
  m_time = platform::FromLocalTime(tm, t) ? t : kInvalid;
}

CTime CTime::GetCurrentTime() { return CTime(static_cast<int64_t>(time(nullptr))); }

bool CTime::GetAsSystemTime(SystemTime& out) const {
  if (!IsValid()) return false;
  std::tm tm{};
  if (!platform::ToLocalTime(m_time, tm)) return false;
  // wYear has 16 bits, so a year outside 0 to 65535 would be cut to a wrong one.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 65535) return false;
  out.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  out.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  out.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out.wDay = static_cast<uint16_t>(tm.tm_mday);
  out.wHour = static_cast<uint16_t>(tm.tm_hour);
  out.wMinute = static_cast<uint16_t>(tm.tm_min);
  out.wSecond = static_cast<uint16_t>(tm.tm_sec);
  out.wMilliseconds = 0;
  return true;
}

CString CTime::Format(const char16_t* format) const {
  if (!IsValid() || !format || !*format) return {};
  std::tm tm{};
  if (!platform::ToLocalTime(m_time, tm)) return {};
  const std::string fmt = Utf16ToUtf8(format);
  char text[512];
  // strftime returns 0 when the text does not fit in the 512 bytes, so an overlong result comes
  // back empty.
  const size_t n = strftime(text, sizeof(text), fmt.c_str(), &tm);
  return Utf8ToUtf16(std::string_view(text, n));
}

PackedDateTime ToPacked(const CTime& v) {
  SystemTime st;
  if (!v.GetAsSystemTime(st)) return {};
  return ToPacked(st);
}

// All zeros come back invalid because year 0 fails the constructor's lower bound of 1900.
void FromPacked(const PackedDateTime& p, CTime& v) { v = CTime(p.year, p.month, p.day, p.hour, p.minute, p.second); }
