// Arbitrary bytes as a language pack, a string table and menus: the readers
// must refuse or read them without touching memory outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resources/ResourcePack.h"
#include "resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  resources::ValidateResourcePack(bytes);
  resources::StringMap strings;
  resources::ParseStringTable(bytes, strings);
  resources::MenuMap menus;
  resources::ParseMenus(bytes, menus);
  return 0;
}
