/*
 * Turns the password into bytes, hashes them in one call and spells the digest out in hex.
 */
#include "protocol/PasswordDigest.h"

#include <openssl/sha.h>

#include "platform/CodePage.h"
#include "platform/Strings.h"

std::u16string PasswordDigest(const std::u16string& password, uint16_t langId) {
  std::string bytes;
  if (!platform::ToLegacyCodePage(password, langId, bytes)) bytes = Utf16ToUtf8(password);
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string hex;
  hex.reserve(sizeof(digest) * 2);
  for (unsigned char b : digest) {
    // For 0x3F, the shift gives 3, so '3', and the mask below gives 15, so 'F'.
    hex.push_back(static_cast<char16_t>(kDigits[b >> 4]));
    hex.push_back(static_cast<char16_t>(kDigits[b & 15]));
  }
  return hex;
}
