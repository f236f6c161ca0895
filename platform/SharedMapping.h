#pragma once
// An anonymous shared memory object and views of it: the stand-in for a
// page-file backed file mapping. The object (a memfd) keeps its pages while
// no view is mapped, so a caller can map, unmap and map again, as the page
// image does from page to page.
//
//   platform::SharedMapping mapping;
//   if (mapping.Create(bytes)) {
//     platform::MappedView view = mapping.MapView();
//     if (view.Data()) ...
//   }
//
// A new mapping reads as all zero bytes. Neither class is thread-safe; each
// owns its handle (closed or unmapped on destruction). Failures return false
// or an empty view.
#include <cstddef>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace platform {

class MappedView final {
 public:
  MappedView() = default;
  MappedView(uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  void Unmap();

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

class SharedMapping final {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Replaces any current object by a new zero-filled one of size bytes.
  bool Create(uint64_t size);
  void Close();
  bool IsOpen() const { return m_fd.IsValid(); }
  uint64_t Size() const { return m_size; }
  // A read/write view of the whole object.
  MappedView MapView() const;

 private:
  UniqueFd m_fd;
  uint64_t m_size = 0;
};

}  // namespace platform
