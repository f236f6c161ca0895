/*
 * Supplies the buffer that a value is read into, growing it on demand and keeping it for later,
 * smaller values.
 */
#include <cstdlib>
#include <new>

#include "serialization/IstreamBase.h"

CIstreamBase::streambuf::~streambuf() {
  if (m_ownsHeap) std::free(m_address);
}

void* CIstreamBase::streambuf::Prepare(int32_t length) {
  Record(length);
  if (length <= 0) return nullptr;
  if (length > m_capacity) {
    // A block not owned must not reach realloc; its contents are not carried over.
    void* block = m_ownsHeap ? std::realloc(m_address, static_cast<size_t>(length))
                             : std::malloc(static_cast<size_t>(length));
    if (!block) throw std::bad_alloc();
    m_address = block;
    m_capacity = length;
    m_ownsHeap = true;
  }
  return m_address;
}
