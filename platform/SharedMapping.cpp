#include "platform/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

MappedView::~MappedView() { Unmap(); }

MappedView::MappedView(MappedView&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_size = 0;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Unmap();
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
  }
  return *this;
}

void MappedView::Unmap() {
  if (m_data) ::munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

SharedMapping::~SharedMapping() { Close(); }

bool SharedMapping::Create(uint64_t size) {
  Close();
  if (size == 0) return false;
  const int fd = ::memfd_create("page image", MFD_CLOEXEC);
  if (fd < 0) return false;
  // Reserve the pages now: a lazily backed object would fail later, at the
  // first write, with SIGBUS instead of a result.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return false;
  }
  m_fd.Reset(fd);
  m_size = size;
  return true;
}

void SharedMapping::Close() {
  m_fd.Reset();
  m_size = 0;
}

MappedView SharedMapping::MapView() const {
  if (!m_fd.IsValid()) return {};
  // Populated at once: one call instead of a fault per page on first touch.
  void* p = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd.Get(), 0);
  if (p == MAP_FAILED) return {};
  return MappedView(static_cast<uint8_t*>(p), static_cast<size_t>(m_size));
}

}  // namespace platform
