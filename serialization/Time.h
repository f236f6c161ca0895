#pragma once
// CTime: a point in time as 64-bit seconds since 1970-01-01 UTC, shown and
// built in the local time zone of the C library (daylight saving decided
// by the system). The value -1 stands for an invalid time, which formats
// as an empty string.
//
//   CTime t(2015, 4, 9, 18, 33, 50);
//   CString text = t.Format(u"%Y/%m/%d %H:%M:%S");
//
// Thread safety: a plain value; the conversions use the reentrant C calls.
#include <cstdint>

#include "serialization/DateTypes.h"
#include "platform/Strings.h"

class CTime {
 public:
  static constexpr int64_t kInvalid = -1;

  CTime() = default;
  explicit CTime(int64_t seconds) : m_time(seconds) {}
  // From local calendar fields; invalid fields give an invalid time.
  CTime(int year, int month, int day, int hour, int minute, int second);

  static CTime GetCurrentTime();

  int64_t GetTime() const { return m_time; }
  bool IsValid() const { return m_time != kInvalid; }
  // Local calendar fields; false for an invalid time.
  bool GetAsSystemTime(SystemTime& out) const;
  // strftime with a wide format; empty for an invalid time.
  CString Format(const char16_t* format) const;

  bool operator==(const CTime&) const = default;

 private:
  int64_t m_time = 0;
};

// Local time; an invalid time packs as all zeros, which reads back invalid.
PackedDateTime ToPacked(const CTime& v);
void FromPacked(const PackedDateTime& p, CTime& v);
