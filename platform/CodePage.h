#pragma once
// Text in the legacy code page of an interface language: GBK for 0x0804,
// Windows-1252 for 0x0409 (and any other language), as other clients of the
// same server encode the text they digest.
//
//   std::string bytes;
//   if (platform::ToLegacyCodePage(u"密码", 0x0804, bytes)) ...
//
// Any thread. False when a character has no form in the code page.
#include <cstdint>
#include <string>

namespace platform {

const char* LegacyCodePageName(uint16_t langId);
bool ToLegacyCodePage(const std::u16string& text, uint16_t langId, std::string& out);

}  // namespace platform
