#pragma once
// CDataTable<T>: the locked, ordered table in which every list of records
// is kept, with optional named indexes; CDataRowRef<T> is a counted
// reference to one of its rows.
//
//   CDataTable<CPrice> prices;               // defines the "PaperSize" index
//   ReadMembers(prices, in);                 // a list response body
//   CDataTable<CPrice> a4;
//   prices.Select("PaperSize", 9, a4);       // rows shared, not copied
//   CDataRowRef<CPrice> row = prices.GetAt(0);
//   row.Edit().PaperSize = 8;                // in place, not locked
//   row.Commit();                            // moves the index entry
//
// A table serialises as an array member, or, as a record of its own, as the
// one member tag 9 "DataTable" with items "DataRow" (a list response).
// A record type T defines its indexes with a static DefineIndexes(table).
//
// Thread safety: every operation, reading and writing as a stream
// included, holds the table's lock for its whole run, so the network thread
// filling a table and the interface thread painting it exclude each other.
// A reference from GetAt stays valid after the lock is released, and after
// the table itself is gone (Commit then has no index to move). Edit and
// Commit are for the interface thread; a table must not be destroyed while
// another thread commits through one of its references.
// Failure: reading rows stops at the first malformed one (earlier rows are
// kept, the broken one is discarded) and the loop returns false.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "serialization/DataRow.h"
#include "serialization/DataTableIndex.h"
#include "serialization/MemberTraits.h"

template <class T>
class CDataTable;

template <class T>
class CDataRowRef {
 public:
  CDataRowRef() = default;
  // A reference to a new row holding record, not yet in a table.
  explicit CDataRowRef(const T& record) : m_row(CDataRow<T>::Create(record)) {}
  CDataRowRef(const CDataRowRef& other) : m_row(other.m_row), m_snapshot(other.m_snapshot), m_table(other.m_table) {
    if (m_row) m_row->AddRef();
    if (m_snapshot) m_snapshot->AddRef();
  }
  CDataRowRef(CDataRowRef&& other) noexcept
      : m_row(std::exchange(other.m_row, nullptr)),
        m_snapshot(std::exchange(other.m_snapshot, nullptr)),
        m_table(std::move(other.m_table)) {}
  CDataRowRef& operator=(CDataRowRef other) noexcept {
    std::swap(m_row, other.m_row);
    std::swap(m_snapshot, other.m_snapshot);
    std::swap(m_table, other.m_table);
    return *this;
  }
  ~CDataRowRef() {
    if (m_row) m_row->Release();
    if (m_snapshot) m_snapshot->Release();
  }

  bool IsEmpty() const { return m_row == nullptr; }
  explicit operator bool() const { return m_row != nullptr; }
  const T* Get() const { return m_row ? &m_row->record : nullptr; }
  const T* operator->() const { return Get(); }
  const T& operator*() const { return m_row->record; }
  // The table the row was added to, or null (none, or no longer there).
  CDataTable<T>* GetTable() const { return m_table ? m_table->load(std::memory_order_acquire) : nullptr; }

  // The record for modification, in place. The first edit of a row that
  // belongs to a table keeps a copy of its index keys for Commit.
  T& Edit() {
    if (!m_row) m_row = CDataRow<T>::Create();
    CDataTable<T>* table = GetTable();
    if (table && !m_snapshot) {
      m_snapshot = CDataRow<T>::Create();
      table->CopyKeys(m_row->record, m_snapshot->record);
    }
    return m_row->record;
  }
  // Moves the row to its new keys in every index whose key changed.
  void Commit() {
    CDataTable<T>* table = GetTable();
    if (table && m_snapshot && m_row) table->Rekey(m_row, m_snapshot->record);
  }

 private:
  friend class CDataTable<T>;
  // Points at its table while the table lives; the table clears it when it
  // goes, so a reference that outlives it never reaches freed memory.
  using Anchor = std::shared_ptr<std::atomic<CDataTable<T>*>>;
  CDataRowRef(CDataRow<T>* row, Anchor table) : m_row(row), m_table(std::move(table)) { m_row->AddRef(); }

  CDataRow<T>* m_row = nullptr;
  CDataRow<T>* m_snapshot = nullptr;
  Anchor m_table;
};

template <class T>
class CDataTable {
 public:
  // Tables have their own traits, not those of a nested record.
  using IsNotPlainRecord = void;
  using Row = CDataRow<T>;

  CDataTable() { DefineOwnIndexes(); }
  // A copy shares the rows (each gets one more count) and has the same indexes.
  CDataTable(const CDataTable& other) {
    DefineOwnIndexes();
    std::lock_guard<std::mutex> hold(other.m_lock);
    for (Row* row : other.m_rows) AppendUnlocked(row, true);
  }
  CDataTable& operator=(const CDataTable& other) {
    if (this == &other) return *this;
    std::vector<Row*> rows = other.Snapshot();
    std::lock_guard<std::mutex> hold(m_lock);
    ClearUnlocked();
    for (Row* row : rows) AppendUnlocked(row, false);
    return *this;
  }
  ~CDataTable() {
    m_anchor->store(nullptr, std::memory_order_release);
    ClearUnlocked();
  }

  template <class K>
  void DefineIndex(const char* name, K T::*member) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto index = std::make_unique<CDataTableIndex<T, K>>(member);
    for (Row* row : m_rows) index->Insert(row);
    m_indexes[name] = std::move(index);
  }

  size_t GetCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_rows.size();
  }

  CDataRowRef<T> GetAt(size_t i) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (i >= m_rows.size()) return {};
    return CDataRowRef<T>(m_rows[i], m_anchor);
  }

  // Appends the row (a new default row when the reference is empty) and
  // records this table in the reference when it had none.
  void Add(CDataRowRef<T>& ref) {
    if (!ref.m_row) ref.m_row = Row::Create();
    std::lock_guard<std::mutex> hold(m_lock);
    AppendUnlocked(ref.m_row, true);
    if (!ref.m_table) ref.m_table = m_anchor;
  }
  void Add(const T& record) {
    Row* row = Row::Create(record);
    std::lock_guard<std::mutex> hold(m_lock);
    AppendUnlocked(row, false);
  }

  void RemoveAt(size_t i) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (i >= m_rows.size()) return;
    Row* row = m_rows[i];
    for (auto& [name, index] : m_indexes) index->Remove(row);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
    row->Release();
  }

  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    ClearUnlocked();
  }

  // Exchanges the rows and their indexes with other's (same type: the same
  // indexes), so that a list filled elsewhere is taken over without a copy
  // of its rows. References keep the table they were taken from.
  void Swap(CDataTable& other) {
    if (&other == this) return;
    std::scoped_lock hold(m_lock, other.m_lock);
    m_rows.swap(other.m_rows);
    m_indexes.swap(other.m_indexes);
  }

  // Fills result with the rows whose key equals key, in insertion order;
  // the count. An unknown index, a key of the wrong type or the table itself
  // as result gives 0.
  template <class K>
  size_t Select(const char* indexName, const K& key, CDataTable& result) const {
    if (&result == this) return 0;
    std::vector<Row*> found;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto it = m_indexes.find(indexName);
      if (it == m_indexes.end()) return 0;
      auto* index = dynamic_cast<const CDataTableIndex<T, K>*>(it->second.get());
      if (!index) return 0;
      index->ForEach(key, [&](Row* row) {
        row->AddRef();
        found.push_back(row);
      });
    }
    std::lock_guard<std::mutex> hold(result.m_lock);
    result.ClearUnlocked();
    for (Row* row : found) result.AppendUnlocked(row, false);
    return found.size();
  }
  size_t Select(const char* indexName, const char16_t* key, CDataTable& result) const {
    return Select(indexName, CString(key), result);
  }

  // The table read as a record of one member (a list response body).
  static const MemberDescriptor* GetMemberDescriptors();

  // The array form, used by the traits.
  void ReadRows(CIstreamBase& in, const MemberDescriptor& d);
  void WriteRows(COstreamBase& out, const MemberDescriptor& d) const;

 private:
  friend class CDataRowRef<T>;

  void DefineOwnIndexes() {
    if constexpr (requires(CDataTable<T>& table) { T::DefineIndexes(table); }) T::DefineIndexes(*this);
  }
  // Takes over one count on row (adding one first when addRef).
  void AppendUnlocked(Row* row, bool addRef) {
    if (addRef) row->AddRef();
    m_rows.push_back(row);
    for (auto& [name, index] : m_indexes) index->Insert(row);
  }
  void ClearUnlocked() {
    for (auto& [name, index] : m_indexes) index->Clear();
    for (Row* row : m_rows) row->Release();
    m_rows.clear();
  }
  std::vector<Row*> Snapshot() const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (Row* row : m_rows) row->AddRef();
    return m_rows;
  }
  void CopyKeys(const T& from, T& to) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& [name, index] : m_indexes) index->CopyKey(from, to);
  }
  void Rekey(Row* row, T& snapshot) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& [name, index] : m_indexes) {
      index->Rekey(row, snapshot);
      index->CopyKey(row->record, snapshot);
    }
  }

  mutable std::mutex m_lock;
  typename CDataRowRef<T>::Anchor m_anchor = std::make_shared<std::atomic<CDataTable*>>(this);
  std::vector<Row*> m_rows;
  std::map<std::string, std::unique_ptr<CDataTableIndexBase<T>>> m_indexes;
};

template <class R>
  requires SerializableRecord<R>
struct TraitsFor<CDataTable<R>> {
  static constexpr uint32_t kType = kTypeArray | kTypeRecord;
  static constexpr int32_t kSize = -1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    static_cast<CDataTable<R>*>(member)->ReadRows(in, d);
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    static_cast<const CDataTable<R>*>(member)->WriteRows(out, d);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<CDataTable<R>>,
                                     &traits_detail::Release<CDataTable<R>>};
};

template <class T>
const MemberDescriptor* CDataTable<T>::GetMemberDescriptors() {
  static const MemberDescriptor kTable[] = {
      MakeMember<CDataTable<T>>(9, "DataTable\0DataRow", 0),
      kTerminatorDescriptor,
  };
  return kTable;
}

template <class T>
void CDataTable<T>::ReadRows(CIstreamBase& in, const MemberDescriptor& d) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!traits_detail::ReadArrayHeader(in, d)) return;
  ClearUnlocked();
  const MemberDescriptor element = traits_detail::ElementDescriptor(d);
  traits_detail::ReadArrayElements(in, sizeof(Row) + sizeof(Row*), [&] {
    if (!traits_detail::ReadElementHeader(in, element)) ThrowMemberSizeException();
    std::unique_ptr<Row> row(Row::Create());
    ReadMembersOrThrow(T::GetMemberDescriptors(), &row->record, in);
    AppendUnlocked(row.release(), false);
  });
}

template <class T>
void CDataTable<T>::WriteRows(COstreamBase& out, const MemberDescriptor& d) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const MemberDescriptor element = traits_detail::ElementDescriptor(d);
  out.WriteValue(d, nullptr, -1);
  // After a sample of rows a growing buffer is told roughly how much is
  // coming, so that a long list is not copied at every doubling.
  constexpr size_t kSampleRows = 16;
  const uint64_t start = out.GetWrittenBytes();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    out.WriteTag(d, kTagArrayElement);
    out.WriteValue(element, nullptr, -1);
    WriteMembersOrThrow(T::GetMemberDescriptors(), &m_rows[i]->record, out);
    if (i + 1 == kSampleRows && m_rows.size() > kSampleRows) {
      const uint64_t perRow = (out.GetWrittenBytes() - start) / kSampleRows;
      out.ExpectMoreBytes(perRow * (m_rows.size() - kSampleRows) * 9 / 8);
    }
  }
  out.WriteTag(d, kTagEnd);
}
