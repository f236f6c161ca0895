#pragma once
// CBinaryIstreamImpl: reads the tagged binary encoding from a byte range
// (the body of a packet). Values are varint(length) and payload; integers
// are varints, length -1 opens a nested record or array, tag 1 closes it.
//
// Every read is bounded by the body: a tag, length, varint or payload that
// would run past the end throws "read stream exception", and a length is
// checked against the bytes left before any storage is asked for, so a
// hostile length field never causes an allocation of its size. Skipping
// nested groups is iterative, so deep nesting cannot exhaust the stack.
//
// Each wire rule is one helper below (a length, an integer, a payload
// within the body); the generic ReadValue and the record fast path call
// the same helpers, so both read a record alike by construction.
//
// Thread safety: one thread per stream object.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "serialization/IstreamBase.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/MemberTraits.h"
#include "serialization/RC4Crypto.h"
#include "serialization/StreamErrors.h"

template <class T>
class CBinaryIstreamImpl : public CIstreamBase {
 public:
  using streambuf = CIstreamBase::streambuf;

  uint32_t ReadVarint32() {
    uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
      const uint8_t b = NextByte();
      if (i == 4) {
        // The fifth byte is taken whole; its upper bits fall off.
        result |= static_cast<uint32_t>(b) << 28;
        break;
      }
      result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return result;
  }

  uint64_t ReadVarint64() {
    uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t b = NextByte();
      result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return result;
  }

  void ReadBytes(void* address, uint32_t n) {
    const uint8_t* from = TakePayload(n);
    if (n) std::memcpy(address, from, n);
  }

  int ReadTag(const char** name) override {
    if (name) *name = nullptr;
    return static_cast<int>(ReadVarint32());
  }

  void ReadValue(const MemberDescriptor& d, streambuf& sink) override {
    const int32_t length = ReadLength();
    const uint32_t code = d.TypeCode();
    if (d.IsArray() || code == kTypeRecord) {
      if (length < 0) {
        sink.Prepare(length);
      } else if (length > 0) {
        // Not a record after all: pass over it and leave the member alone.
        TakePayload(static_cast<uint32_t>(length));
      }
      return;
    }
    if (code <= kTypeInt64) {
      const uint64_t v = ReadInteger(code == kTypeInt64);
      if (void* p = sink.Prepare(1 << code)) std::memcpy(p, &v, 1u << code);
      return;
    }
    if (length <= 0) {
      sink.Prepare(length);
      return;
    }
    // The length is checked against the body before storage is asked for.
    const uint8_t* from = TakePayload(static_cast<uint32_t>(length));
    void* p = sink.Prepare(length);
    if (!p) throw std::bad_alloc();
    std::memcpy(p, from, static_cast<size_t>(length));
    Decipher(p, static_cast<uint32_t>(length), d.CipherByte());
  }

  void SkipValue() override {
    const int32_t n = ReadLength();
    if (n > 0) {
      SkipClamped(static_cast<uint32_t>(n));
      return;
    }
    if (n == 0) return;
    // Groups still open, innermost last; each entry counts its siblings.
    std::vector<uint32_t> open{static_cast<uint32_t>(-static_cast<int64_t>(n))};
    while (!open.empty()) {
      const int tag = ReadTag(nullptr);
      if (tag == kTagEnd) {
        if (--open.back() == 0) open.pop_back();
        continue;
      }
      const int32_t m = ReadLength();
      if (m > 0)
        SkipClamped(static_cast<uint32_t>(m));
      else if (m < 0)
        open.push_back(static_cast<uint32_t>(-static_cast<int64_t>(m)));
    }
  }

  // The common member types are decoded here directly, without the
  // indirect calls of the generic loop; everything else goes through the
  // member's traits. The effect on the record is the same either way.
  bool ReadRecord(const MemberDescriptor* table, void* record) override {
    auto* base = static_cast<uint8_t*>(record);
    const MemberDescriptor* next = table;
    for (;;) {
      const int tag = static_cast<int>(ReadVarint32());
      if (tag == kTagEnd) return true;
      const MemberDescriptor* d = LookUpMember(table, next, tag, nullptr);
      if (!d) {
        SkipValue();
        continue;
      }
      next = d + 1;
      void* member = base + d->offset;
      const MemberTraits* traits = d->traits;
      if (traits == &TraitsFor<int32_t>::kOps || traits == &TraitsFor<uint32_t>::kOps) {
        ReadLength();
        const uint32_t v = static_cast<uint32_t>(ReadInteger(false));
        std::memcpy(member, &v, 4);
      } else if (traits == &TraitsFor<int64_t>::kOps || traits == &TraitsFor<uint64_t>::kOps) {
        ReadLength();
        const uint64_t v = ReadInteger(true);
        std::memcpy(member, &v, 8);
      } else if (traits == &TraitsFor<CString>::kOps && !d->CipherByte()) {
        auto& text = *static_cast<CString*>(member);
        const int32_t length = ReadLength();
        if (length <= 0) {
          text.clear();
          continue;
        }
        // An odd last byte is half a code unit: it is dropped.
        const uint8_t* from = TakePayload(static_cast<uint32_t>(length));
        const size_t units = static_cast<size_t>(length) / 2;
        text.resize(units);
        if (units) std::memcpy(text.data(), from, units * 2);
      } else if (traits == &TraitsFor<TimestampStruct>::kOps && !d->CipherByte()) {
        const int32_t length = ReadLength();
        if (length <= 0) continue;
        const uint8_t* from = TakePayload(static_cast<uint32_t>(length));
        if (length == 8) FromPacked(PackedDateTime::Load(from), *static_cast<TimestampStruct*>(member));
      } else {
        traits->read(*this, *d, member, d->size);
      }
    }
  }

  uint32_t GetPosition() const { return m_position; }
  uint32_t GetBodyLength() const { return m_length; }

 protected:
  void SetBody(const uint8_t* body, uint32_t length) {
    m_body = body;
    m_length = length;
    m_position = 0;
  }

 private:
  uint8_t NextByte() {
    if (m_position >= m_length) ThrowReadStreamException();
    return m_body[m_position++];
  }

  // The wire rules.
  //
  // A value's length: a 32-bit varint read as signed (-1 opens a nested
  // record or array).
  int32_t ReadLength() { return static_cast<int32_t>(ReadVarint32()); }
  // An integer value after its length: the 64-bit varint form for 64-bit
  // types, the 32-bit one for all others.
  uint64_t ReadInteger(bool wide) { return wide ? ReadVarint64() : ReadVarint32(); }
  // The next n payload bytes, which must lie within the body.
  const uint8_t* TakePayload(uint32_t n) {
    if (n > m_length - m_position) ThrowReadStreamException();
    const uint8_t* p = m_body + m_position;
    m_position += n;
    return p;
  }
  // A payload of a member with a cipher byte, deciphered in place.
  static void Decipher(void* payload, uint32_t n, uint8_t cipher) {
    if (cipher) CipherMemberValue(payload, n, cipher);
  }
  // Unknown payloads never move the position past the body end.
  void SkipClamped(uint32_t n) { m_position += std::min(n, m_length - m_position); }

  const uint8_t* m_body = nullptr;
  uint32_t m_length = 0;
  uint32_t m_position = 0;
};
