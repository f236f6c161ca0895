/*
 * Orders version texts by parsing each into a list of numbers and comparing the lists from the
 * front.
 */
#include "protocol/UpdateVersion.h"

#include <algorithm>

#include "serialization/Strings.h"

std::optional<std::vector<uint32_t>> ParseVersion(std::u16string_view text) {
  // Measured before trimming, so surrounding spaces count towards the limit.
  if (text.size() > kMaxVersionLength) return std::nullopt;
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  std::vector<uint32_t> numbers;
  uint64_t value = 0;
  bool inNumber = false;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      value = value * 10 + static_cast<uint64_t>(c - u'0');
      // Tested after each digit, so value never exceeds 32 bits before the next multiplication and
      // cannot overflow 64.
      if (value > UINT32_MAX) return std::nullopt;
      inNumber = true;
    } else if ((c == u',' || c == u'.') && inNumber) {
      numbers.push_back(static_cast<uint32_t>(value));
      value = 0;
      inNumber = false;
    } else {
      // A letter, a doubled or leading separator: not a version we can order.
      return std::nullopt;
    }
  }
  // Rejects an empty text and a trailing separator, as in "1.0."; otherwise the last number is
  // still waiting in value.
  if (!inNumber) return std::nullopt;
  numbers.push_back(static_cast<uint32_t>(value));
  return numbers;
}

int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // "3,0,11" against "3,0,11,50" compares 0 with 50 at the fourth place and gives -1.
    const uint32_t x = i < a.size() ? a[i] : 0;
    const uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsNewerVersion(std::u16string_view offered, std::u16string_view ours) {
  const auto a = ParseVersion(offered);
  const auto b = ParseVersion(ours);
  return a && b && CompareVersions(*a, *b) > 0;
}

bool IsNewerVersion(std::u16string_view offered, std::string_view ours) {
  // The converted temporary lives until the whole return expression is done, so the view stays
  // valid during the call.
  return IsNewerVersion(offered, std::u16string_view(Utf8ToUtf16(ours)));
}
