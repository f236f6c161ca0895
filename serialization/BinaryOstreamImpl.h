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
#include "platform/DataBuffer.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/MemberTraits.h"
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

  // The common member types are encoded here directly into the buffer's
  // spare capacity, without the indirect calls of the generic loop; the
  // buffer's length is brought up to date before anything else writes.
  // Everything else goes through the member's traits. Same bytes either way.
  bool WriteRecord(const MemberDescriptor* table, const void* record) override {
    FlushTag();
    Window w = Open();
    const auto* base = static_cast<const uint8_t*>(record);
    for (const MemberDescriptor* d = table;; ++d) {
      if (d->id & kMemberNeverWritten) continue;
      const uint32_t tag = d->id & kMemberTagMask;
      if (tag == static_cast<uint32_t>(kTagEnd)) {
        *Reserve(w, 1) = static_cast<uint8_t>(kTagEnd);
        w.position += 1;
        Close(w);
        return true;
      }
      const void* member = base + d->offset;
      const MemberTraits* traits = d->traits;
      if (traits == &TraitsFor<CString>::kOps && !d->CipherByte()) {
        const auto& text = *static_cast<const CString*>(member);
        PutRaw(w, tag, text.data(), traits_detail::CheckedLength(text.size() * 2));
      } else if (traits == &TraitsFor<int32_t>::kOps || traits == &TraitsFor<uint32_t>::kOps) {
        uint32_t v;
        std::memcpy(&v, member, 4);
        uint8_t* p = Reserve(w, kMaxVarint32 * 2 + 1);
        const uint32_t t = EncodeVarint32(tag, p);
        const uint32_t n = EncodeVarint32(v, p + t + 1);
        p[t] = static_cast<uint8_t>(n);
        w.position += t + 1 + n;
      } else if (traits == &TraitsFor<int64_t>::kOps || traits == &TraitsFor<uint64_t>::kOps) {
        uint64_t v;
        std::memcpy(&v, member, 8);
        uint8_t* p = Reserve(w, kMaxVarint32 + 1 + kMaxVarint64);
        const uint32_t t = EncodeVarint32(tag, p);
        const uint32_t n = EncodeVarint64(v, p + t + 1);
        p[t] = static_cast<uint8_t>(n);
        w.position += t + 1 + n;
      } else if (traits == &TraitsFor<TimestampStruct>::kOps && !d->CipherByte()) {
        uint8_t packed[8];
        ToPacked(*static_cast<const TimestampStruct*>(member)).Store(packed);
        PutRaw(w, tag, packed, 8);
      } else {
        Close(w);
        WriteTag(*d, static_cast<int>(tag));
        traits->write(*this, *d, member, d->size);
        FlushTag();
        w = Open();
      }
    }
  }

  uint64_t GetWrittenBytes() const override { return m_buffer->GetLength(); }
  // Makes room in one step (at most kMaxExpectedBytes); the length stays.
  // A hint that cannot be met is ignored: the writes themselves will report
  // a real shortage.
  void ExpectMoreBytes(uint64_t bytes) override {
    FlushTag();
    const uint32_t length = m_buffer->GetLength();
    bytes = std::min(bytes, kMaxExpectedBytes);
    if (bytes == 0 || length + bytes > 0xFFFFFFF0u) return;
    if (length + bytes <= m_buffer->GetCapacity()) return;
    if (m_buffer->SetLength(length + static_cast<uint32_t>(bytes))) m_buffer->SetLength(length);
  }

 protected:
  void SetBuffer(CDataBuffer& buffer) { m_buffer = &buffer; }

 private:
  // A hint never reserves more than this; doubling takes over beyond it.
  static constexpr uint64_t kMaxExpectedBytes = 64u << 20;

  // The unshared block being written and the write position in it; the
  // buffer's own length lags behind until Close.
  struct Window {
    uint8_t* data;
    uint32_t position;
    uint32_t capacity;
  };
  Window Open() {
    const uint32_t length = m_buffer->GetLength();
    // Unshares the block; keeps it when it is already ours.
    uint8_t* data = m_buffer->SetLength(length);
    if (!data && length) ThrowWriteStreamException();
    return {data, length, m_buffer->GetCapacity()};
  }
  void Close(const Window& w) { m_buffer->SetLength(w.position); }
  // Room for n bytes at the position; grows the block by the buffer's rule.
  uint8_t* Reserve(Window& w, uint32_t n) {
    if (n <= w.capacity - w.position) return w.data + w.position;
    if (n > 0xFFFFFFF0u - w.position) ThrowWriteStreamException();
    m_buffer->SetLength(w.position);
    if (!m_buffer->SetLength(w.position + n)) ThrowWriteStreamException();
    w.data = m_buffer->SetLength(w.position);
    w.capacity = m_buffer->GetCapacity();
    return w.data + w.position;
  }
  void PutRaw(Window& w, uint32_t tag, const void* data, int32_t length) {
    const uint32_t payload = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (payload > 0xFFFFFFF0u - 2 * kMaxVarint32) ThrowWriteStreamException();
    uint8_t* p = Reserve(w, 2 * kMaxVarint32 + payload);
    uint32_t h = EncodeVarint32(tag, p);
    h += EncodeVarint32(static_cast<uint32_t>(length), p + h);
    CopyPayload(p + h, data, payload);
    w.position += h + payload;
  }

  // Most payloads are short strings: two overlapping fixed-size copies
  // instead of a library call, never reading outside the source.
  static void CopyPayload(uint8_t* to, const void* fromAddress, uint32_t n) {
    const auto* from = static_cast<const uint8_t*>(fromAddress);
    if (n >= 16 && n <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 32 && n <= 64) {
      std::memcpy(to, from, 32);
      std::memcpy(to + n - 32, from + n - 32, 32);
    } else if (n) {
      std::memcpy(to, from, n);
    }
  }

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
