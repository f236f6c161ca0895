#pragma once
// The check a language pack passes before Qt maps it: a binary Qt resource
// file ("qres", versions 1 to 3) whose every tree node, name and data entry
// lies inside the file, whose tree ends (children always follow their
// parent), and whose compressed entries inflate to their stated size.
// Qt's own loader trusts these offsets, so a truncated or edited pack would
// make it read outside the file.
//
//   std::string why;
//   if (!resources::ValidateResourcePack(bytes, &why)) refuse(why);
//
// Thread safety: a pure function.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace resources {

// Larger files are refused unread: a pack holds texts, dialogs, small
// images and layouts, far below this.
inline constexpr size_t kMaxPackBytes = 16u << 20;
// Folder nesting below the root, and tree nodes in all.
inline constexpr int kMaxPackDepth = 16;
inline constexpr size_t kMaxPackNodes = 8192;

bool ValidateResourcePack(std::string_view bytes, std::string* why = nullptr);

}  // namespace resources
