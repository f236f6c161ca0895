#pragma once
// CIstreamBase: the medium-independent input side of serialisation. The
// generic read loop (ReadMembers) asks it for tags and values; the packet
// stream and the XML stream implement it.
//
// Contract for implementers:
//   ReadTag(&name)   next tag: a member tag, 0 (array element), 1 (end), or
//                    2 with *name set (lookup by name). Binary streams set
//                    *name to null.
//   ReadValue(d, s)  the value of the member just announced. Call
//                    s.Prepare(n) with the value's byte length and fill the
//                    returned storage: integers as their little-endian
//                    bytes in the member's width (d.size, or 1/2/4/8 from the
//                    type code); dates as the 8-byte packed date-time;
//                    strings as UTF-16 code units; buffers as bytes. A
//                    nested record or array announces Prepare(-1) and
//                    leaves its content to the traits (which then call
//                    ReadTag again). An empty value is Prepare(0). Not
//                    calling Prepare at all leaves the member unchanged.
//                    Array elements are read through a copy of the array's
//                    descriptor with the array bits (0x1100) cleared.
//   SkipValue()      pass over the value of a member that has no descriptor.
// Malformed input throws std::runtime_error with one of the messages of
// StreamErrors.h; only the record loops catch it.
//
// Thread safety: a stream object belongs to one thread.
#include <cstdint>
#include <limits>

#include "serialization/StreamErrors.h"

struct MemberDescriptor;

class CIstreamBase {
 public:
  // The value sink: storage for one value, chosen by the member's traits.
  // The base sink owns a small inline block and moves to a heap block for
  // larger values; derived sinks resize the member itself.
  class streambuf {
   public:
    streambuf() = default;
    // Storage that already exists (the member's own bytes).
    streambuf(void* storage, int32_t capacity) : m_address(storage), m_capacity(capacity) {}
    streambuf(const streambuf&) = delete;
    streambuf& operator=(const streambuf&) = delete;
    virtual ~streambuf();

    // Storage for length bytes; null for length <= 0 (an empty value, or
    // -1 for the header of a nested record or array).
    virtual void* Prepare(int32_t length);

    // The length last asked for; 0 when Prepare was never called.
    int32_t GetLength() const { return m_length; }
    bool WasPrepared() const { return m_prepared; }
    void* GetAddress() const { return m_address; }

   protected:
    void Record(int32_t length) {
      m_length = length;
      m_prepared = true;
    }

   private:
    alignas(8) unsigned char m_inline[16];

   protected:
    void* m_address = m_inline;
    int32_t m_capacity = sizeof(m_inline);
    bool m_ownsHeap = false;

   private:
    int32_t m_length = 0;
    bool m_prepared = false;
  };

  virtual ~CIstreamBase() = default;
  virtual void ReadValue(const MemberDescriptor& descriptor, streambuf& sink) = 0;
  virtual int ReadTag(const char** name) = 0;
  virtual void SkipValue() = 0;
  // Reads all members of a record up to its end tag when the stream has a
  // faster way than the generic loop, with the same effect; false leaves
  // the record to the generic loop, which is the default.
  virtual bool ReadRecord(const MemberDescriptor* table, void* record) {
    (void)table;
    (void)record;
    return false;
  }

  // The memory the records read may take for their array elements (the
  // element sizes; their text is bounded by the input itself). A body that
  // announces more fails with the read stream message, so that a few bytes
  // per empty row cannot make us hold gigabytes. Unlimited by default.
  void SetElementMemoryLimit(uint64_t bytes) { m_elementMemoryLeft = bytes; }
  void ChargeElement(uint64_t bytes) {
    if (bytes > m_elementMemoryLeft) {
      m_overMemoryLimit = true;
      ThrowReadStreamException();
    }
    m_elementMemoryLeft -= bytes;
  }
  bool IsOverMemoryLimit() const { return m_overMemoryLimit; }

  // Why the last record read failed: one of the fixed stream messages, or
  // null. Kept by the record loops so that a log can say why input was refused.
  const char* GetFailure() const { return m_failure; }
  void SetFailure(const char* message) { m_failure = message; }

 private:
  uint64_t m_elementMemoryLeft = std::numeric_limits<uint64_t>::max();
  bool m_overMemoryLimit = false;
  const char* m_failure = nullptr;
};
