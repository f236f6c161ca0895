/*
 * Implements a reference-counted byte block that buffers share until one of them changes its
 * length. Copies add a reference and Release drops one, freeing the block with the last. SetLength
 * falls through to SetLengthSlow when the block is shared, too small or empty, and that is where
 * copying happens. The static empty block stands in for "no data", so each path that touches a
 * count first compares against it.
 */
#include "platform/DataBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(sizeof(std::atomic<int32_t>) == 4, "the block header is 12 bytes");

namespace {

// The shared empty block: header and no data. Never counted, never freed.
struct EmptyBlock {
  alignas(8) unsigned char bytes[12] = {};
} g_emptyBlock;

constexpr uint32_t kHeaderSize = 12;

}  // namespace

uint8_t* CDataBuffer::EmptyData() {
  static_assert(sizeof(Header) == kHeaderSize, "the block header is 12 bytes");
  return g_emptyBlock.bytes + kHeaderSize;
}

CDataBuffer::CDataBuffer() : m_data(EmptyData()) {}

namespace {

uint8_t* NewBlock(uint32_t capacity, uint32_t length) {
  void* raw = std::malloc(static_cast<size_t>(kHeaderSize) + capacity);
  if (!raw) return nullptr;
  auto* bytes = static_cast<uint8_t*>(raw);
  // The count starts at 1 for the buffer that receives the pointer; capacity and length follow at
  // offsets 4 and 8, matching Header.
  new (raw) std::atomic<int32_t>(1);
  std::memcpy(bytes + 4, &capacity, 4);
  std::memcpy(bytes + 8, &length, 4);
  return bytes + kHeaderSize;
}

}  // namespace

CDataBuffer::CDataBuffer(uint32_t n) : m_data(EmptyData()) {
  if (n == 0) return;
  uint8_t* p = NewBlock(n, n);
  if (!p) throw std::bad_alloc();
  m_data = p;
}

CDataBuffer::CDataBuffer(const void* data, uint32_t n) : CDataBuffer(n) {
  if (n) std::memcpy(m_data, data, n);
}

CDataBuffer::CDataBuffer(const CDataBuffer& other) : m_data(other.m_data) {
  // Relaxed is enough because the source buffer already holds a reference, so the block cannot
  // vanish meanwhile.
  if (m_data != EmptyData()) GetHeader()->references.fetch_add(1, std::memory_order_relaxed);
}

CDataBuffer::CDataBuffer(CDataBuffer&& other) noexcept : m_data(other.m_data) { other.m_data = EmptyData(); }

CDataBuffer& CDataBuffer::operator=(const CDataBuffer& other) {
  if (m_data != other.m_data) {
    // The new reference is taken before the old one is dropped.
    if (other.m_data != EmptyData()) other.GetHeader()->references.fetch_add(1, std::memory_order_relaxed);
    Release();
    m_data = other.m_data;
  }
  return *this;
}

CDataBuffer& CDataBuffer::operator=(CDataBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = other.m_data;
    other.m_data = EmptyData();
  }
  return *this;
}

CDataBuffer::~CDataBuffer() { Release(); }

void CDataBuffer::Release() {
  if (m_data == EmptyData()) return;
  Header* h = GetHeader();
  // Acquire-release makes other holders' earlier accesses happen before the last one frees the
  // block.
  if (h->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->references.~atomic();
    std::free(h);
  }
  m_data = EmptyData();
}

void CDataBuffer::Empty() { Release(); }


bool CDataBuffer::IsShared() const {
  return m_data == EmptyData() || GetHeader()->references.load(std::memory_order_acquire) > 1;
}

uint8_t* CDataBuffer::SetLengthSlow(uint32_t n) {
  if (m_data == EmptyData() && n == 0) return m_data;
  Header* h = GetHeader();
  const uint32_t oldLength = h->length;
  const uint32_t oldCapacity = h->capacity;
  if (!IsShared() && n <= oldCapacity) {
    h->length = n;
    return m_data;
  }
  uint32_t capacity;
  if (n == 0) {
    capacity = oldCapacity;
  } else if (n > oldLength) {
    // Growth at least doubles the old length, so repeated appends rarely reallocate: a full block
    // of 40 bytes set to 41 gets capacity 80. The 64-bit sum keeps the doubling from wrapping.
    const uint64_t doubled = 2ull * oldLength;
    capacity = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(n, doubled), 0xFFFFFFFFull - kHeaderSize));
  } else {
    capacity = std::max<uint32_t>(n, 52);
  }
  uint8_t* p = NewBlock(capacity, n);
  // The old block is still held here, so running out of memory leaves the buffer as it was.
  if (!p) return nullptr;
  const uint32_t keep = std::min(oldLength, capacity);
  if (keep) std::memcpy(p, m_data, keep);
  Release();
  m_data = p;
  return m_data;
}

bool CDataBuffer::operator==(const CDataBuffer& other) const {
  return GetLength() == other.GetLength() && (m_data == other.m_data || std::memcmp(m_data, other.m_data, GetLength()) == 0);
}
