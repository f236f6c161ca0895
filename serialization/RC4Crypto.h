#pragma once
// CRC4Crypto: plain RC4. Encrypt and Decrypt are the same operation; the key
// stream continues across calls on one object, so each enciphered value
// gets a fresh object.
//
//   CRC4Crypto rc4(key, 4);
//   rc4.Encrypt(out, in, n);
//
// Thread safety: one thread at a time per object. A zero-length key is
// treated as the single byte 0 rather than dividing by zero.
#include <cstddef>
#include <cstdint>

#include "serialization/CryptoBase.h"

class CRC4Crypto final : public CCryptoBase {
 public:
  CRC4Crypto(const void* key, size_t keyLength);
  void Encrypt(void* destination, const void* source, size_t length) override;
  void Decrypt(void* destination, const void* source, size_t length) override;

 private:
  uint8_t m_state[256];
  uint32_t m_i = 0;
  uint32_t m_j = 0;
};

// A member value with a cipher byte travels enciphered by RC4 under the key
// {0, 0, 0, cipher}, in every stream; applying this a second time deciphers.
void CipherMemberValue(void* bytes, size_t n, uint8_t cipher);
