#pragma once
// Version texts as the server and the version resource write them: numbers
// separated by commas or dots ("3,0,11,50", "1.0.0"), compared number by
// number, a missing number counting as 0 ("1.0" equals "1,0,0,0").
//
//   if (!IsNewerVersion(pack.Version, platform::version::kFileVersion)) refuse();
//
// A text is a version only when it has at most kMaxVersionLength characters
// (the buffer the request carries), at least one number, numbers that fit
// 32 bits, and nothing but digits, separators and surrounding spaces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxVersionLength = 32;

std::optional<std::vector<uint32_t>> ParseVersion(std::u16string_view text);
// -1, 0 or 1 as a is older than, equal to or newer than b.
int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// True only when both parse and the offered one is strictly newer: an
// unreadable offer is never taken for an upgrade.
bool IsNewerVersion(std::u16string_view offered, std::u16string_view ours);
bool IsNewerVersion(std::u16string_view offered, std::string_view ours);
