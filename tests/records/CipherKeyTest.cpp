// The login password's cipher byte as a setting: these cases run in their
// own program because the first use of the login request freezes the byte
// for the life of the process.
#include <gtest/gtest.h>

#include "records/CipherKeys.h"
#include "records/Requests.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

Bytes PasswordBytes(const Bytes& body) {
  // Usertype 1, UserID 0, three empty strings, then the password's tag 14.
  const Bytes prefix = {9, 1, 1, 10, 1, 0, 11, 0, 12, 0, 13, 0, 14};
  EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
  const size_t n = body[prefix.size()];
  const auto start = body.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 1);
  return Bytes(start, start + static_cast<std::ptrdiff_t>(n));
}

TEST(CipherKey, ASettingBeforeFirstUseKeysThePasswordAndIsThenFrozen) {
  EXPECT_EQ(GetLoginPasswordCipherByte(), kDefaultLoginPasswordCipherByte);
  EXPECT_FALSE(SetLoginPasswordCipherByte(0));  // would send the password in clear
  ASSERT_TRUE(SetLoginPasswordCipherByte(0x3C));

  CLoginRequest login;
  login.Password = u"pw";
  const Bytes enciphered = PasswordBytes(Encode(login));
  Bytes expected = {'p', 0, 'w', 0};
  const uint8_t key[4] = {0, 0, 0, 0x3C};
  CRC4Crypto(key, 4).Encrypt(expected.data(), expected.data(), expected.size());
  EXPECT_EQ(enciphered, expected);
  EXPECT_EQ(GetMemberDescriptors<CLoginRequest>()[5].CipherByte(), 0x3C);

  // The table is built: another byte would no longer match what is sent.
  EXPECT_FALSE(SetLoginPasswordCipherByte(0x11));
  EXPECT_TRUE(SetLoginPasswordCipherByte(0x3C));
  EXPECT_EQ(GetLoginPasswordCipherByte(), 0x3C);
  CLoginRequest back;
  ASSERT_TRUE(Decode(Encode(login), back));
  EXPECT_EQ(back.Password, u"pw");
}

}  // namespace
