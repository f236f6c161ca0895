#pragma once
// CDataBuffer: a counted, copy-on-write byte buffer. It holds whole packets
// (16-byte header and body) and the byte-array members of records.
//
//   CDataBuffer packet;
//   uint8_t* p = packet.SetLength(16);   // unshared afterwards
//   CDataBuffer copy = packet;           // shares the block, count 2
//   copy.SetLength(20);                  // copy gets a block of its own
//
// The block carries a 12-byte header in front of the data: reference count,
// capacity and length. A default buffer points at one static empty block
// that is never counted or freed.
//
// Thread safety: one buffer object is used by one thread at a time; only the
// block's reference count is atomic, so buffers may be handed between
// threads by copying.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CDataBuffer final {
 public:
  CDataBuffer();
  // A block of exactly n bytes (capacity = length = n), uninitialised.
  explicit CDataBuffer(uint32_t n);
  CDataBuffer(const void* data, uint32_t n);
  CDataBuffer(const CDataBuffer& other);
  CDataBuffer(CDataBuffer&& other) noexcept;
  CDataBuffer& operator=(const CDataBuffer& other);
  CDataBuffer& operator=(CDataBuffer&& other) noexcept;
  ~CDataBuffer();

  // Makes the length n and the block unshared; returns the data, or null
  // when memory ran out (the buffer is then unchanged). Inline for the
  // common case of an unshared block with room, which every append of the
  // packet writer takes.
  uint8_t* SetLength(uint32_t n) {
    Header* h = GetHeader();
    // n - 1 < capacity: 1 <= n <= capacity, never true for the static empty block.
    if (n - 1 < h->capacity && h->references.load(std::memory_order_acquire) <= 1) {
      h->length = n;
      return m_data;
    }
    return SetLengthSlow(n);
  }
  uint32_t GetLength() const { return GetHeader()->length; }
  uint32_t GetCapacity() const { return GetHeader()->capacity; }
  const uint8_t* GetData() const { return m_data; }
  // The data for writing; the caller has made the block unshared with SetLength.
  uint8_t* GetWritableData() { return m_data; }
  bool IsShared() const;
  void Empty();

  bool operator==(const CDataBuffer& other) const;

 private:
  struct Header {
    std::atomic<int32_t> references;
    uint32_t capacity;
    uint32_t length;
  };
  Header* GetHeader() const { return reinterpret_cast<Header*>(m_data - sizeof(Header)); }
  static uint8_t* EmptyData();
  uint8_t* SetLengthSlow(uint32_t n);
  void Release();

  uint8_t* m_data;
};
