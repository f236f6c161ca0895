/*
 * Converts UTF-16 text to a legacy code page through iconv, leaving out empty on failure.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

const char* LegacyCodePageName(uint16_t langId) { return langId == 0x0804 ? "GBK" : "WINDOWS-1252"; }

bool ToLegacyCodePage(const std::u16string& text, uint16_t langId, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  iconv_t cd = ::iconv_open(LegacyCodePageName(langId), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input;
  input.reserve(text.size() * 2);
  // Low byte first, to match UTF-16LE on a host of either byte order.
  for (char16_t c : text) {
    input.push_back(static_cast<char>(c & 0xFF));
    input.push_back(static_cast<char>(c >> 8));
  }
  // Four bytes per unit is ample, as GBK needs at most two. Two ASCII letters reserve 8; outLeft
  // ends at 6, so 2 remain.
  std::string result(text.size() * 4, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* o = result.data();
  size_t outLeft = result.size();
  const size_t rc = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return false;
  result.resize(result.size() - outLeft);
  out = std::move(result);
  return true;
}

}  // namespace platform
