/*
 * Checks the RC4 cipher against known cipher texts and key stream bytes, then checks how its state
 * moves. An object carries its key stream position from call to call, so each case builds a fresh
 * one. Deciphering is the same operation and likewise needs an object that starts at position 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serialization/RC4Crypto.h"

namespace {

// Turns two digits at a time into a byte, so "bbf3" gives BB F3; an odd last digit is ignored.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(RC4, PublishedVectorsHold) {
  struct Case {
    std::string key, plain, cipherHex;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& c : cases) {
    CRC4Crypto rc4(c.key.data(), c.key.size());
    std::vector<uint8_t> out(c.plain.size());
    rc4.Encrypt(out.data(), c.plain.data(), c.plain.size());
    EXPECT_EQ(out, Hex(c.cipherHex)) << c.key;
  }
  // The 40-bit key 0102030405: key stream at offset 0 and, after 240 bytes, at 240.
  const uint8_t key[] = {1, 2, 3, 4, 5};
  CRC4Crypto rc4(key, sizeof(key));
  std::vector<uint8_t> stream(256, 0);
  // Enciphering zeros in place leaves the bare key stream, since the cipher only XORs it onto the
  // input.
  rc4.Encrypt(stream.data(), stream.data(), stream.size());
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 16), Hex("b2396305f03dc027ccc3524a0a1118a8"));
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 240, stream.end()), Hex("28cb1132c96ce286421dcaadb8b69eae"));
}

TEST(RC4, KeyStreamContinuesAcrossCallsAndFreshObjectsDecipher) {
  // The key begins with zero bytes, so its length has to be passed.
  const uint8_t key[] = {0, 0, 0, 0xA7};
  const std::string plain = "the password in UTF-16 or anything else";
  std::vector<uint8_t> whole(plain.size()), pieces(plain.size());
  CRC4Crypto(key, 4).Encrypt(whole.data(), plain.data(), plain.size());
  CRC4Crypto split(key, 4);
  // The second call must go on at key stream byte 7; restarting at 0 would make the pieces differ
  // from the whole.
  split.Encrypt(pieces.data(), plain.data(), 7);
  split.Encrypt(pieces.data() + 7, plain.data() + 7, plain.size() - 7);
  EXPECT_EQ(whole, pieces);
  CRC4Crypto(key, 4).Decrypt(whole.data(), whole.data(), whole.size());
  EXPECT_EQ(std::string(whole.begin(), whole.end()), plain);
}

}  // namespace
