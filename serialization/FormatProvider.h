#pragma once
// IFormatProvider: a named value converter of the grids. It turns one member
// value into display text. The value address is the member's storage (a
// date arrives converted to a CTime); byteLength is the byte length of a
// string value and 0 for everything else.
//
// Thread safety: called on the interface thread.
#include <cstdint>

#include "platform/Strings.h"

class IFormatProvider {
 public:
  virtual ~IFormatProvider() = default;
  virtual CString Format(const void* value, uint32_t byteLength) = 0;
  // The second form of the interface; with one wide string type it just
  // forwards.
  virtual std::u16string FormatString(const void* value, uint32_t byteLength) { return Format(value, byteLength); }
};
