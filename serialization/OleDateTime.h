#pragma once
// COleDateTime: an automation date, days since 1899-12-30 as a double with
// the time of day as the fraction, plus a validity status.
//
// Thread safety: a plain value.
#include "serialization/DateTypes.h"

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1 };

  COleDateTime() = default;
  explicit COleDateTime(double date) : m_dt(date) {}

  // Fails (and marks the value invalid) for fields out of range.
  bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
  bool GetAsSystemTime(SystemTime& out) const;

  double m_dt = 0;
  DateTimeStatus m_status = valid;
};

PackedDateTime ToPacked(const COleDateTime& v);
void FromPacked(const PackedDateTime& p, COleDateTime& v);
