#pragma once
// The digest under which a changed password travels: SHA-512 of the text in
// the interface language's legacy code page (no terminator), as 128
// upper-case hexadecimal digits, high nibble first. Other clients of the
// same server compute it alike, so the server can compare them.
//
//   std::u16string d = PasswordDigest(u"secret", 0x0804);
//
// Any thread. A text the code page cannot hold is digested as UTF-8, so
// that the user still gets a definite answer from the server.
#include <cstdint>
#include <string>

std::u16string PasswordDigest(const std::u16string& password, uint16_t langId);
