#pragma once
// CBinaryOstreamImpl: writes the tagged binary encoding by appending to a
// CDataBuffer. The buffer's doubling growth keeps appends amortised.
//
// A buffer that cannot grow throws "write stream exception"; the write
// loop turns it into false. Thread safety: one thread per stream object.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "serialization/BinaryVarint.h"
#include "serialization/DataBuffer.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/OstreamImpl.h"
#include "serialization/RC4Crypto.h"
#include "serialization/StreamErrors.h"

template <class T>
class CBinaryOstreamImpl : public COstreamImpl<T> {
 public:
  void WriteVarint32(uint32_t v) {
    uint8_t bytes[kMaxVarint32];
    WriteBytes(bytes, EncodeVarint32(v, bytes));
  }
  void WriteVarint64(uint64_t v) {
    uint8_t bytes[kMaxVarint64];
    WriteBytes(bytes, EncodeVarint64(v, bytes));
  }
  void WriteBytes(const void* address, uint32_t n) {
    if (!n) return;
    std::memcpy(Extend(n), address, n);
  }

  void WriteTag(const MemberDescriptor&, int tag) override { WriteVarint32(static_cast<uint32_t>(tag)); }

  void WriteValue(const MemberDescriptor& d, const void* data, int32_t length) override {
    if (length <= 0) {
      WriteVarint32(static_cast<uint32_t>(length));
      return;
    }
    const uint32_t code = d.TypeCode();
    if (code <= kTypeInt64 && !d.IsArray()) {
      uint64_t v = 0;
      std::memcpy(&v, data, std::min<size_t>(static_cast<size_t>(length), sizeof(v)));
      uint8_t bytes[1 + kMaxVarint64];
      const uint32_t n = code == kTypeInt64 ? EncodeVarint64(v, bytes + 1)
                                            : EncodeVarint32(static_cast<uint32_t>(v), bytes + 1);
      bytes[0] = static_cast<uint8_t>(n);
      WriteBytes(bytes, n + 1);
      return;
    }
    uint8_t header[kMaxVarint32];
    const uint32_t h = EncodeVarint32(static_cast<uint32_t>(length), header);
    const uint32_t total = h + static_cast<uint32_t>(length);
    if (total < h) ThrowWriteStreamException();
    uint8_t* out = Extend(total);
    std::memcpy(out, header, h);
    std::memcpy(out + h, data, static_cast<size_t>(length));
    if (const uint8_t cipher = d.CipherByte()) {
      // The length goes in clear; the payload is enciphered in the packet.
      const uint8_t key[4] = {0, 0, 0, cipher};
      CRC4Crypto rc4(key, sizeof(key));
      rc4.Encrypt(out + h, out + h, static_cast<size_t>(length));
    }
  }

 protected:
  void SetBuffer(CDataBuffer& buffer) { m_buffer = &buffer; }

 private:
  // n more bytes at the end of the buffer; their address.
  uint8_t* Extend(uint32_t n) {
    const uint32_t old = m_buffer->GetLength();
    if (n > 0xFFFFFFF0u - old) ThrowWriteStreamException();
    uint8_t* p = m_buffer->SetLength(old + n);
    if (!p) ThrowWriteStreamException();
    return p + old;
  }

  CDataBuffer* m_buffer = nullptr;
};
