#pragma once
// COstreamBase: the medium-independent output side of serialisation. The
// generic write loop (WriteMembers) and the traits call it.
//
// Contract for implementers:
//   WriteTag(d, tag)          starts member d (tag = its low 16 bits), an
//                             array element (0) or ends a record or array (1;
//                             d is then the table's terminator or the array's
//                             descriptor).
//   WriteValue(d, data, len)  one value: len > 0 payload bytes (integers as
//                             their little-endian bytes in their width,
//                             dates as the 8-byte packed date-time, strings
//                             as UTF-16 code units, buffers as bytes); len 0
//                             an empty value; len -1 the header of a nested
//                             record or array whose content follows.
// A failure to store the output throws std::runtime_error
// ("write stream exception"); only the record loops catch it.
//
// Thread safety: a stream object belongs to one thread.
#include <cstdint>

struct MemberDescriptor;

class COstreamBase {
 public:
  virtual ~COstreamBase() = default;
  virtual void WriteValue(const MemberDescriptor& descriptor, const void* data, int32_t length) = 0;
  virtual void WriteTag(const MemberDescriptor& descriptor, int tag) = 0;
  // Writes all members of a record (terminator included) when the stream
  // has a faster way than the generic loop, with the same output; false
  // leaves the record to the generic loop, which is the default.
  virtual bool WriteRecord(const MemberDescriptor* table, const void* record) {
    (void)table;
    (void)record;
    return false;
  }
  // Bytes written so far, for streams that count them (0 otherwise), and a
  // hint that about bytes more will follow, so that a growing buffer can
  // make room once instead of many times. Both are optional.
  virtual uint64_t GetWrittenBytes() const { return 0; }
  virtual void ExpectMoreBytes(uint64_t bytes) { (void)bytes; }

  // Why the last record written failed: one of the fixed stream messages,
  // or null. Kept by the record loops so that a log can say why output was
  // refused.
  const char* GetFailure() const { return m_failure; }
  void SetFailure(const char* message) { m_failure = message; }

 private:
  const char* m_failure = nullptr;
};
