#pragma once
// Unsigned base-128 varints, least significant group first, without any
// sign folding: a negative 32-bit value takes five bytes.
#include <cstdint>

inline constexpr uint32_t kMaxVarint32 = 5;
inline constexpr uint32_t kMaxVarint64 = 10;

// Writes v to out (room for kMaxVarint32 bytes); returns the byte count.
inline uint32_t EncodeVarint32(uint32_t v, uint8_t* out) {
  if (v < 0x80) {  // tags and most lengths
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  uint32_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

inline uint32_t EncodeVarint64(uint64_t v, uint8_t* out) {
  uint32_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}
