#pragma once
// The date and time member types of records and the packed 8-byte
// date-time that carries every one of them on the wire and in text:
//   bytes 0-1 year, 2 month, 3 day, 4-7 a little-endian word with hour
//   (bits 0-7), minute (8-15), second (16-21), milliseconds (22-31).
// A time of day travels on the date 1971-01-01; a date with time 0.
//
// Thread safety: plain values and pure functions (Today uses the local
// time of the C library).
#include <cstdint>

#include "serialization/PacketHeader.h"

struct DateStruct {
  int16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  bool operator==(const DateStruct&) const = default;

  static DateStruct Today();
  // The date n days later (or earlier for negative n).
  DateStruct AddDays(int n) const;
};

struct TimeStruct {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  bool operator==(const TimeStruct&) const = default;
};

// The fraction holds milliseconds, which is what the wire carries.
struct TimestampStruct {
  int16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint32_t fraction = 0;
  bool operator==(const TimestampStruct&) const = default;

  static TimestampStruct Now();
};

// The operating system's calendar time of the original platform.
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  bool operator==(const SystemTime&) const = default;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
struct FileTime {
  uint64_t ticks = 0;
  bool operator==(const FileTime&) const = default;
};

struct PackedDateTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;  // 6 bits on the wire
  uint16_t milliseconds = 0;  // 10 bits on the wire
  bool operator==(const PackedDateTime&) const = default;

  // Inline: every date member of every row goes through them.
  void Store(uint8_t out[8]) const {
    CPacketHeader::StoreLe16(out, year);
    out[2] = month;
    out[3] = day;
    const uint32_t word = hour | (static_cast<uint32_t>(minute) << 8) | (static_cast<uint32_t>(second & 0x3F) << 16) |
                          (static_cast<uint32_t>(milliseconds & 0x3FF) << 22);
    CPacketHeader::StoreLe32(out + 4, word);
  }
  static PackedDateTime Load(const uint8_t in[8]) {
    PackedDateTime p;
    p.year = CPacketHeader::LoadLe16(in);
    p.month = in[2];
    p.day = in[3];
    const uint32_t word = CPacketHeader::LoadLe32(in + 4);
    p.hour = static_cast<uint8_t>(word);
    p.minute = static_cast<uint8_t>(word >> 8);
    p.second = static_cast<uint8_t>((word >> 16) & 0x3F);
    p.milliseconds = static_cast<uint16_t>(word >> 22);
    return p;
  }
};

PackedDateTime ToPacked(const DateStruct& v);
PackedDateTime ToPacked(const TimeStruct& v);
inline PackedDateTime ToPacked(const TimestampStruct& v) {
  PackedDateTime p;
  p.year = static_cast<uint16_t>(v.year);
  p.month = static_cast<uint8_t>(v.month);
  p.day = static_cast<uint8_t>(v.day);
  p.hour = static_cast<uint8_t>(v.hour);
  p.minute = static_cast<uint8_t>(v.minute);
  p.second = static_cast<uint8_t>(v.second);
  p.milliseconds = static_cast<uint16_t>(v.fraction);
  return p;
}
PackedDateTime ToPacked(const SystemTime& v);
PackedDateTime ToPacked(const FileTime& v);
void FromPacked(const PackedDateTime& p, DateStruct& v);
void FromPacked(const PackedDateTime& p, TimeStruct& v);
inline void FromPacked(const PackedDateTime& p, TimestampStruct& v) {
  v.year = static_cast<int16_t>(p.year);
  v.month = p.month;
  v.day = p.day;
  v.hour = p.hour;
  v.minute = p.minute;
  v.second = p.second;
  v.fraction = p.milliseconds;
}
// The day of week is not carried and stays as it was.
void FromPacked(const PackedDateTime& p, SystemTime& v);
void FromPacked(const PackedDateTime& p, FileTime& v);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

bool FileTimeToSystemTime(const FileTime& in, SystemTime& out);
bool SystemTimeToFileTime(const SystemTime& in, FileTime& out);
