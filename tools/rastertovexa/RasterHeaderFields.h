#pragma once
// The enumerated fields of a CUPS page header as the numbers the stream
// held. libcups copies a header's bytes as they come, so a damaged stream
// can put a value no enumerator has into cupsColorSpace, cupsColorOrder,
// Duplex or Tumble, and reading such a field as its enum type is undefined:
// the filter reads them through here and compares numbers.
//
//   if (RawField(h.cupsColorOrder) == CUPS_ORDER_CHUNKED) ...
//
// Pure functions; any thread.
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Enum>
uint32_t RawField(const Enum& field) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(uint32_t), "a header's 32-bit enumerated field");
  uint32_t value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}
