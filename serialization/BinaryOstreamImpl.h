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
    FlushTag();
    if (n) std::memcpy(Extend(n), address, n);
  }

  // A member's tag is held back and written together with its value, so
  // that each member costs one append; an end tag goes out at once.
  void WriteTag(const MemberDescriptor&, int tag) override {
    FlushTag();
    if (tag == kTagEnd) {
      *Extend(1) = static_cast<uint8_t>(kTagEnd);
      return;
    }
    m_pendingTag = static_cast<uint32_t>(tag);
    m_hasPendingTag = true;
  }

  void WriteValue(const MemberDescriptor& d, const void* data, int32_t length) override {
    uint8_t head[2 * kMaxVarint32 + kMaxVarint64];
    uint32_t h = 0;
    if (m_hasPendingTag) {
      h = EncodeVarint32(m_pendingTag, head);
      m_hasPendingTag = false;
    }
    if (length <= 0) {
      h += EncodeVarint32(static_cast<uint32_t>(length), head + h);
      std::memcpy(Extend(h), head, h);
      return;
    }
    const uint32_t code = d.TypeCode();
    if (code <= kTypeInt64 && !d.IsArray()) {
      uint64_t v = 0;
      std::memcpy(&v, data, std::min<size_t>(static_cast<size_t>(length), sizeof(v)));
      uint8_t* lengthByte = head + h;
      const uint32_t n = code == kTypeInt64 ? EncodeVarint64(v, lengthByte + 1)
                                            : EncodeVarint32(static_cast<uint32_t>(v), lengthByte + 1);
      *lengthByte = static_cast<uint8_t>(n);
      h += n + 1;
      std::memcpy(Extend(h), head, h);
      return;
    }
    h += EncodeVarint32(static_cast<uint32_t>(length), head + h);
    const uint32_t total = h + static_cast<uint32_t>(length);
    if (total < h) ThrowWriteStreamException();
    uint8_t* out = Extend(total);
    std::memcpy(out, head, h);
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
  void FlushTag() {
    if (!m_hasPendingTag) return;
    m_hasPendingTag = false;
    uint8_t bytes[kMaxVarint32];
    const uint32_t n = EncodeVarint32(m_pendingTag, bytes);
    std::memcpy(Extend(n), bytes, n);
  }

  // n more bytes at the end of the buffer; their address.
  uint8_t* Extend(uint32_t n) {
    const uint32_t old = m_buffer->GetLength();
    if (n > 0xFFFFFFF0u - old) ThrowWriteStreamException();
    uint8_t* p = m_buffer->SetLength(old + n);
    if (!p) ThrowWriteStreamException();
    return p + old;
  }

  CDataBuffer* m_buffer = nullptr;
  uint32_t m_pendingTag = 0;
  bool m_hasPendingTag = false;
};
