// Arbitrary version texts as the server offers them (UTF-16, the bytes
// taken in pairs up to the first NUL pair) against one of ours (UTF-8, the
// rest). A text over the length bound never parses; the order is a strict
// one (antisymmetric, nothing newer than itself), and a parsed version
// written back with dots reads as the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/UpdateVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string offered;
  size_t at = 0;
  for (; at + 1 < size; at += 2) {
    const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0) break;
    offered.push_back(unit);
  }
  at = at + 2 < size ? at + 2 : size;
  const std::string_view ours(reinterpret_cast<const char*>(data) + at, size - at);

  const auto a = ParseVersion(offered);
  if (a && (offered.size() > kMaxVersionLength || a->empty())) std::abort();
  if (IsNewerVersion(offered, offered)) std::abort();
  const bool newer = IsNewerVersion(offered, ours);
  const std::u16string oursWide(ours.begin(), ours.end());
  const bool older = IsNewerVersion(std::u16string_view(oursWide), std::u16string_view(offered));
  if (newer && older) std::abort();
  if (a) {
    if (CompareVersions(*a, *a) != 0) std::abort();
    std::u16string written;
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) written += u'.';
      for (char c : std::to_string((*a)[i])) written += static_cast<char16_t>(c);
    }
    const auto again = ParseVersion(written);
    if (written.size() <= kMaxVersionLength && (!again || CompareVersions(*again, *a) != 0)) std::abort();
    if (const auto b = ParseVersion(oursWide)) {
      if (CompareVersions(*a, *b) != -CompareVersions(*b, *a)) std::abort();
    }
  }
  return 0;
}
