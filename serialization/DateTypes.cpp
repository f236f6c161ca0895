/*
 * Converts dates and times between calendar fields, the packed form and 64-bit tick counts. The
 * calendar arithmetic rests on DaysFromCivil and its inverse CivilFromDays, which count days from
 * 1970-01-01; AddDays and both tick conversions go through them. Ticks count from 1601, so those
 * conversions shift by kFileTimeEpochDays. A FileTime reaches the packed form and returns from it
 * by way of SystemTime.
 */
#include "serialization/DateTypes.h"

#include <ctime>

#include "platform/LocalTime.h"
#include "serialization/PacketHeader.h"

namespace {

// A tick is 100 nanoseconds.
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerDay = 864000000000ull;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochDays = 134774;

}  // namespace

// Years are taken to start in March, so a leap day falls at the end and month lengths follow one
// formula. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080
// - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, keeping yoe within 0
  // to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on an era's final
  // day: doe 146096 gives 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February, which belong to the next civil
  // year.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

DateStruct DateStruct::Today() {
  const std::tm tm = platform::LocalNow(nullptr);
  return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
          static_cast<uint16_t>(tm.tm_mday)};
}

DateStruct DateStruct::AddDays(int n) const {
  int64_t y;
  unsigned m, d;
  // Going through the day number carries over month and year ends: 31 January plus 1 is 1
  // February.
  CivilFromDays(DaysFromCivil(year, month, day) + n, y, m, d);
  return {static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
}

TimestampStruct TimestampStruct::Now() {
  long ms = 0;
  const std::tm tm = platform::LocalNow(&ms);
  return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
          static_cast<uint16_t>(tm.tm_mday),      static_cast<uint16_t>(tm.tm_hour),
          static_cast<uint16_t>(tm.tm_min),       static_cast<uint16_t>(tm.tm_sec),
          static_cast<uint32_t>(ms)};
}

PackedDateTime ToPacked(const DateStruct& v) {
  PackedDateTime p;
  p.year = static_cast<uint16_t>(v.year);
  p.month = static_cast<uint8_t>(v.month);
  p.day = static_cast<uint8_t>(v.day);
  return p;
}

PackedDateTime ToPacked(const TimeStruct& v) {
  PackedDateTime p;
  // A time alone gets a fixed, valid date, which the TimeStruct overload of FromPacked ignores.
  p.year = 1971;
  p.month = 1;
  p.day = 1;
  p.hour = static_cast<uint8_t>(v.hour);
  p.minute = static_cast<uint8_t>(v.minute);
  p.second = static_cast<uint8_t>(v.second);
  return p;
}

PackedDateTime ToPacked(const SystemTime& v) {
  PackedDateTime p;
  p.year = v.wYear;
  p.month = static_cast<uint8_t>(v.wMonth);
  p.day = static_cast<uint8_t>(v.wDay);
  p.hour = static_cast<uint8_t>(v.wHour);
  p.minute = static_cast<uint8_t>(v.wMinute);
  p.second = static_cast<uint8_t>(v.wSecond);
  p.milliseconds = v.wMilliseconds;
  return p;
}

PackedDateTime ToPacked(const FileTime& v) {
  SystemTime st;
  // A tick count out of range yields a default-constructed value, not an error.
  if (!FileTimeToSystemTime(v, st)) return {};
  return ToPacked(st);
}

void FromPacked(const PackedDateTime& p, DateStruct& v) {
  v.year = static_cast<int16_t>(p.year);
  v.month = p.month;
  v.day = p.day;
}

void FromPacked(const PackedDateTime& p, TimeStruct& v) {
  v.hour = p.hour;
  v.minute = p.minute;
  v.second = p.second;
}

// Leaves wDayOfWeek as it was; SystemTimeToFileTime doesn't read it.
void FromPacked(const PackedDateTime& p, SystemTime& v) {
  v.wYear = p.year;
  v.wMonth = p.month;
  v.wDay = p.day;
  v.wHour = p.hour;
  v.wMinute = p.minute;
  v.wSecond = p.second;
  v.wMilliseconds = p.milliseconds;
}

void FromPacked(const PackedDateTime& p, FileTime& v) {
  SystemTime st;
  FromPacked(p, st);
  FileTime ft;
  // Fields that form no valid date leave v unchanged.
  if (SystemTimeToFileTime(st, ft)) v = ft;
}

bool FileTimeToSystemTime(const FileTime& in, SystemTime& out) {
  // The original platform refuses counts above 0x7FFFFFFFFFFFFFFF.
  if (in.ticks > 0x7FFFFFFFFFFFFFFFull) return false;
  const int64_t days = static_cast<int64_t>(in.ticks / kTicksPerDay);
  uint64_t rest = in.ticks % kTicksPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kFileTimeEpochDays, y, m, d);
  out.wYear = static_cast<uint16_t>(y);
  out.wMonth = static_cast<uint16_t>(m);
  out.wDay = static_cast<uint16_t>(d);
  // 1601-01-01 was a Monday.
  out.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
  // Ticks below a millisecond are dropped, so a round trip can lose up to 9999 of them.
  const uint64_t ms = rest / kTicksPerMillisecond;
  out.wMilliseconds = static_cast<uint16_t>(ms % 1000);
  out.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
  out.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
  out.wHour = static_cast<uint16_t>(ms / 3600000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& in, FileTime& out) {
  // The year limits keep the day count from going negative and the ticks within what
  // FileTimeToSystemTime accepts.
  if (in.wYear < 1601 || in.wYear > 30827 || in.wMonth < 1 || in.wMonth > 12 || in.wDay < 1 || in.wDay > 31 ||
      in.wHour > 23 || in.wMinute > 59 || in.wSecond > 59 || in.wMilliseconds > 999)
    return false;
  const int64_t days = DaysFromCivil(in.wYear, in.wMonth, in.wDay) + kFileTimeEpochDays;
  int64_t y;
  unsigned m, d;
  // Converting back exposes days the month lacks: 31 April returns as 1 May, and 1 differs from
  // 31.
  CivilFromDays(days - kFileTimeEpochDays, y, m, d);
  if (d != in.wDay) return false;  // 31 April and the like
  const uint64_t ms = ((in.wHour * 60ull + in.wMinute) * 60 + in.wSecond) * 1000 + in.wMilliseconds;
  out.ticks = static_cast<uint64_t>(days) * kTicksPerDay + ms * kTicksPerMillisecond;
  return true;
}
