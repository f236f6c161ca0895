#pragma once
// The bytes of a PNG file without its tIME chunk, which holds the second it
// was written: two encodes of one page compare equal only this way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> WithoutTime(const std::vector<uint8_t>& png) {
  if (png.size() < 8) return png;
  std::vector<uint8_t> out(png.begin(), png.begin() + 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t n = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    const size_t end = std::min(png.size(), at + 12 + n);
    if (std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8) != "tIME")
      out.insert(out.end(), png.begin() + static_cast<long>(at), png.begin() + static_cast<long>(end));
    at = end;
  }
  return out;
}
