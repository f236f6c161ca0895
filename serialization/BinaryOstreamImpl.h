#pragma once
// CBinaryOstreamImpl: writes the tagged binary encoding by appending to a
// CDataBuffer. The buffer's doubling growth keeps appends amortised.
//
// Each wire rule is one helper below (a tag, an integer value, a payload
// with its length); the generic WriteValue and the record fast path call
// the same helpers, so both give the same bytes by construction.
//
// A buffer that cannot grow throws "write stream exception"; the write
// loop turns it into false. Thread safety: one thread per stream object.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/DataBuffer.h"
#include "serialization/BinaryVarint.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/MemberTraits.h"
#include "serialization/OstreamBase.h"
#include "serialization/RC4Crypto.h"
#include "serialization/StreamErrors.h"

template <class T>
class CBinaryOstreamImpl : public COstreamBase {
 public:
  void WriteVarint32(uint32_t v) {
    FlushTag();
    Window w = Open();
    w.position += EncodeVarint32(v, Reserve(w, kMaxVarint32));
    Close(w);
  }
  void WriteVarint64(uint64_t v) {
    FlushTag();
    Window w = Open();
    w.position += EncodeVarint64(v, Reserve(w, kMaxVarint64));
    Close(w);
  }
  void WriteBytes(const void* address, uint32_t n) {
    FlushTag();
    Window w = Open();
    if (n) std::memcpy(Reserve(w, n), address, n);
    w.position += n;
    Close(w);
  }

  // A member's tag is held back and written together with its value, so
  // that each member costs one append; an end tag goes out at once.
  void WriteTag(const MemberDescriptor&, int tag) override {
    FlushTag();
    if (tag != kTagEnd) {
      m_pendingTag = static_cast<uint32_t>(tag);
      m_hasPendingTag = true;
      return;
    }
    Window w = Open();
    PutTag(w, static_cast<uint32_t>(kTagEnd));
    Close(w);
  }

  void WriteValue(const MemberDescriptor& d, const void* data, int32_t length) override {
    Window w = Open();
    const uint32_t code = d.TypeCode();
    if (length > 0 && code <= kTypeInt64 && !d.IsArray()) {
      uint64_t v = 0;
      std::memcpy(&v, data, std::min<size_t>(static_cast<size_t>(length), sizeof(v)));
      uint8_t* p = Reserve(w, kMaxVarint32 + kMaxInteger);
      const uint32_t t = TakePendingTag(p);
      w.position += t + EncodeInteger(p + t, v, code == kTypeInt64);
    } else {
      const uint32_t payload = length > 0 ? static_cast<uint32_t>(length) : 0;
      uint8_t* p = Reserve(w, PayloadRoom(kMaxVarint32, payload));
      const uint32_t t = TakePendingTag(p);
      w.position += t + EncodePayload(p + t, data, length, d.CipherByte());
    }
    Close(w);
  }

  // The common member types are encoded here directly into the buffer's
  // spare capacity, without the indirect calls of the generic loop; the
  // buffer's length is brought up to date before anything else writes.
  // Everything else goes through the member's traits.
  bool WriteRecord(const MemberDescriptor* table, const void* record) override {
    FlushTag();
    Window w = Open();
    const auto* base = static_cast<const uint8_t*>(record);
    for (const MemberDescriptor* d = table;; ++d) {
      if (d->id & kMemberNeverWritten) continue;
      const uint32_t tag = d->id & kMemberTagMask;
      if (tag == static_cast<uint32_t>(kTagEnd)) {
        PutTag(w, tag);
        Close(w);
        return true;
      }
      const void* member = base + d->offset;
      const MemberTraits* traits = d->traits;
      if (traits == &TraitsFor<CString>::kOps) {
        const auto& text = *static_cast<const CString*>(member);
        PutTaggedPayload(w, tag, text.data(), traits_detail::CheckedLength(text.size() * 2), d->CipherByte());
      } else if (traits == &TraitsFor<int32_t>::kOps || traits == &TraitsFor<uint32_t>::kOps) {
        uint32_t v;
        std::memcpy(&v, member, 4);
        PutTaggedInteger(w, tag, v, false);
      } else if (traits == &TraitsFor<int64_t>::kOps || traits == &TraitsFor<uint64_t>::kOps) {
        uint64_t v;
        std::memcpy(&v, member, 8);
        PutTaggedInteger(w, tag, v, true);
      } else if (traits == &TraitsFor<TimestampStruct>::kOps) {
        uint8_t packed[8];
        ToPacked(*static_cast<const TimestampStruct*>(member)).Store(packed);
        PutTaggedPayload(w, tag, packed, 8, d->CipherByte());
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
  // An integer value: its length byte and the longest varint.
  static constexpr uint32_t kMaxInteger = 1 + kMaxVarint64;

  // The wire rules. Each writes at p, which has room for what it may
  // write, and returns the bytes written.
  //
  // An integer: the byte count of its varint, then the varint; 64-bit types
  // use the 64-bit form, all others the 32-bit one.
  static uint32_t EncodeInteger(uint8_t* p, uint64_t v, bool wide) {
    const uint32_t n = wide ? EncodeVarint64(v, p + 1) : EncodeVarint32(static_cast<uint32_t>(v), p + 1);
    p[0] = static_cast<uint8_t>(n);
    return n + 1;
  }
  // Any other value: its length as a varint (0 for an empty value, -1 for
  // the header of a nested record or array), then the payload, enciphered
  // when the member has a cipher byte (the length stays in clear).
  static uint32_t EncodePayload(uint8_t* p, const void* data, int32_t length, uint8_t cipher) {
    const uint32_t h = EncodeVarint32(static_cast<uint32_t>(length), p);
    if (length <= 0) return h;
    const uint32_t n = static_cast<uint32_t>(length);
    CopyPayload(p + h, data, n);
    if (cipher) CipherMemberValue(p + h, n, cipher);
    return h + n;
  }
  // Room for a tag of at most head bytes, a length and payload bytes.
  static uint32_t PayloadRoom(uint32_t head, uint32_t payload) {
    if (payload > 0xFFFFFFF0u - head - kMaxVarint32) ThrowWriteStreamException();
    return head + kMaxVarint32 + payload;
  }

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

  void PutTag(Window& w, uint32_t tag) { w.position += EncodeVarint32(tag, Reserve(w, kMaxVarint32)); }
  void PutTaggedInteger(Window& w, uint32_t tag, uint64_t v, bool wide) {
    uint8_t* p = Reserve(w, kMaxVarint32 + kMaxInteger);
    const uint32_t t = EncodeVarint32(tag, p);
    w.position += t + EncodeInteger(p + t, v, wide);
  }
  void PutTaggedPayload(Window& w, uint32_t tag, const void* data, int32_t length, uint8_t cipher) {
    uint8_t* p = Reserve(w, PayloadRoom(kMaxVarint32, length > 0 ? static_cast<uint32_t>(length) : 0));
    const uint32_t t = EncodeVarint32(tag, p);
    w.position += t + EncodePayload(p + t, data, length, cipher);
  }

  // The tag held back by WriteTag, written at p (room for a varint); 0
  // bytes when none is held.
  uint32_t TakePendingTag(uint8_t* p) {
    if (!m_hasPendingTag) return 0;
    m_hasPendingTag = false;
    return EncodeVarint32(m_pendingTag, p);
  }
  void FlushTag() {
    if (!m_hasPendingTag) return;
    Window w = Open();
    w.position += TakePendingTag(Reserve(w, kMaxVarint32));
    Close(w);
  }

  // Most payloads are short strings: two overlapping fixed-size copies
  // instead of a library call, never reading outside the source. A tree
  // of comparisons, not a table jump, which string lengths that vary from
  // row to row would keep mispredicting.
  static void CopyPayload(uint8_t* to, const void* fromAddress, uint32_t n) {
    const auto* from = static_cast<const uint8_t*>(fromAddress);
    if (n > 16) {
      if (n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
      } else if (n <= 64) {
        std::memcpy(to, from, 32);
        std::memcpy(to + n - 32, from + n - 32, 32);
      } else {
        std::memcpy(to, from, n);
      }
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  CDataBuffer* m_buffer = nullptr;
  uint32_t m_pendingTag = 0;
  bool m_hasPendingTag = false;
};
