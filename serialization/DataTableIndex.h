#pragma once
// CDataTableIndex: a named secondary index of a CDataTable on one key
// member (a 32-bit integer or a string): an ordered multimap from key to
// row, equal keys kept in insertion order.
//
// Thread safety: used only under the owning table's lock.
#include <cstddef>
#include <map>

#include "serialization/DataRow.h"

template <class T>
class CDataTableIndexBase {
 public:
  virtual ~CDataTableIndexBase() = default;
  virtual void Insert(CDataRow<T>* row) = 0;
  virtual void Remove(CDataRow<T>* row) = 0;
  virtual void Clear() = 0;
  // Copies this index's key member from one record to another.
  virtual void CopyKey(const T& from, T& to) const = 0;
  // Moves row from the key held in snapshot to its current key, if they differ.
  virtual void Rekey(CDataRow<T>* row, const T& snapshot) = 0;
};

template <class T, class K>
class CDataTableIndex final : public CDataTableIndexBase<T> {
 public:
  explicit CDataTableIndex(K T::*member) : m_member(member) {}

  void Insert(CDataRow<T>* row) override { m_map.emplace(row->record.*m_member, row); }
  void Remove(CDataRow<T>* row) override { Erase(row->record.*m_member, row); }
  void Clear() override { m_map.clear(); }
  void CopyKey(const T& from, T& to) const override { to.*m_member = from.*m_member; }
  void Rekey(CDataRow<T>* row, const T& snapshot) override {
    const K& now = row->record.*m_member;
    if (snapshot.*m_member == now) return;
    if (Erase(snapshot.*m_member, row)) m_map.emplace(now, row);
  }

  // Calls f for each row with this key, in insertion order.
  template <class F>
  void ForEach(const K& key, F&& f) const {
    auto [first, last] = m_map.equal_range(key);
    for (auto it = first; it != last; ++it) f(it->second);
  }

 private:
  // Removes row's entry, looked up under key; a key edited without Commit
  // is found by a full scan, so no entry ever outlives its row.
  bool Erase(const K& key, CDataRow<T>* row) {
    auto [first, last] = m_map.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == row) {
        m_map.erase(it);
        return true;
      }
    }
    for (auto it = m_map.begin(); it != m_map.end(); ++it) {
      if (it->second == row) {
        m_map.erase(it);
        return true;
      }
    }
    return false;
  }

  K T::*m_member;
  std::multimap<K, CDataRow<T>*> m_map;
};
