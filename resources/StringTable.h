#pragma once
// The numbered string table and the menus of a resource tree, read from
// their XML files through the hardened XML library:
//
//   <StringTable><String ID="128">Qorvane自助文印系统客户端</String></StringTable>
//   <Menus><Menu ID="203"><Item ID="57665" Text="退出(&amp;X)\tCtrl+X"/></Menu></Menus>
//
// In both files "\n", "\t" and "\\" stand for a line break, a tab and a
// backslash (the parser trims text, so they cannot be written plainly).
// An entry without a valid ID is skipped; the first of two equal IDs wins.
//
// Thread safety: pure functions.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

using StringMap = std::map<uint32_t, std::u16string>;

// False when the text holds no StringTable element; entries read so far stay.
bool ParseStringTable(std::string_view utf8, StringMap& strings);

struct CMenuEntry {
  // 0 for a separator and for a popup.
  uint32_t id = 0;
  std::u16string text;
  bool popup = false;
  std::vector<CMenuEntry> children;
};
using MenuMap = std::map<uint32_t, CMenuEntry>;

// Popups nest at most this deep; deeper ones are dropped.
inline constexpr int kMaxMenuDepth = 8;

bool ParseMenus(std::string_view utf8, MenuMap& menus);

// Decodes the three escapes above.
std::u16string DecodeEscapes(std::u16string_view text);

}  // namespace resources
