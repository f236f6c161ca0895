/*
 * Enciphers bytes by XORing them with a key stream drawn from a 256-entry permutation that the
 * constructor shuffles with the key. Encrypt keeps shuffling that permutation, so deciphering
 * needs a fresh object with the same key that takes the bytes in the same order.
 */
#include "serialization/RC4Crypto.h"

#include <cstring>
#include <utility>

CRC4Crypto::CRC4Crypto(const void* key, size_t keyLength) {
  static const uint8_t kZero = 0;
  const auto* k = keyLength ? static_cast<const uint8_t*>(key) : &kZero;
  if (!keyLength) keyLength = 1;
  for (int i = 0; i < 256; ++i) m_state[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + m_state[i] + k[i % keyLength]);
    std::swap(m_state[i], m_state[j]);
  }
}

void CRC4Crypto::Encrypt(void* destination, const void* source, size_t length) {
  auto* d = static_cast<uint8_t*>(destination);
  // memmove allows the two buffers to overlap; from here on the XOR works in place on the
  // destination.
  if (destination != source && length) std::memmove(d, source, length);
  // The 8-bit indices wrap from 255 to 0, which keeps every lookup inside m_state.
  uint8_t i = static_cast<uint8_t>(m_i), j = static_cast<uint8_t>(m_j);
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + m_state[i]);
    std::swap(m_state[i], m_state[j]);
    d[n] ^= m_state[static_cast<uint8_t>(m_state[i] + m_state[j])];
  }
  m_i = i;
  m_j = j;
}

void CRC4Crypto::Decrypt(void* destination, const void* source, size_t length) {
  Encrypt(destination, source, length);
}

void CipherMemberValue(void* bytes, size_t n, uint8_t cipher) {
  const uint8_t key[4] = {0, 0, 0, cipher};
  CRC4Crypto rc4(key, sizeof(key));
  rc4.Encrypt(bytes, bytes, n);
}
