#pragma once
// CCryptoBase: the interface of a symmetric stream cipher. Destination and
// source may be the same address (in-place operation).
//
// Thread safety: a cipher object keeps state between calls; one thread at a time.
#include <cstddef>

class CCryptoBase {
 public:
  virtual ~CCryptoBase() = default;
  virtual void Encrypt(void* destination, const void* source, size_t length) = 0;
  virtual void Decrypt(void* destination, const void* source, size_t length) = 0;
};
