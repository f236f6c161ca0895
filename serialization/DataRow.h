#pragma once
// CDataRow: one row of a CDataTable: a reference count and the record.
// The table, the grids and the code working on a row each hold a count;
// whoever drops the last one frees the row. Rows are only ever handled
// through CDataRowRef and the table, which pair every AddRef with Release.
//
// Thread safety: the count is atomic; the record itself is not locked.
#include <atomic>
#include <cstdint>
#include <memory>

template <class T>
class CDataRow {
 public:
  static CDataRow* Create() { return std::make_unique<CDataRow>().release(); }
  static CDataRow* Create(const T& record) { return std::make_unique<CDataRow>(record).release(); }

  CDataRow() = default;
  explicit CDataRow(const T& value) : record(value) {}
  CDataRow(const CDataRow&) = delete;
  CDataRow& operator=(const CDataRow&) = delete;

  void AddRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) std::unique_ptr<CDataRow> last(this);
  }
  int32_t GetReferences() const { return m_references.load(std::memory_order_acquire); }

  T record;

 private:
  std::atomic<int32_t> m_references{1};
};
