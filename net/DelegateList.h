#pragma once
// CDelegateList: an ordered list of delegates fired as one event.
//
//   CDelegateList<CEventHandler> closed;
//   closed.Add(MakeDelegate(this, &CMainFrame::OnClosed));   // once only
//   closed.Fire(sender, &args);                               // in order
//
// Thread safety: every operation, firing included, runs under the list's
// lock. Handlers run on the firing thread with the list locked; they may add
// to or remove from the same list on that thread (a handler added during a
// pass is invoked in the same pass), but must not wait for another thread
// that uses the list.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "net/Delegate.h"

template <typename D>
class CDelegateList {
 public:
  CDelegateList() = default;
  CDelegateList(const CDelegateList&) = delete;
  CDelegateList& operator=(const CDelegateList&) = delete;

  // Appends unless an equal delegate is already listed.
  void Add(const D& d) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const D& item : m_items) {
      if (item == d) return;
    }
    m_items.push_back(d);
  }

  // Removes every element equal to d, keeping the order of the rest.
  void Remove(const D& d) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    size_t kept = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (!(m_items[i] == d)) {
        if (kept != i) m_items[kept] = std::move(m_items[i]);
        ++kept;
      }
    }
    m_items.resize(kept);
  }

  template <typename... Args>
  void Fire(Args&&... args) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The count is read again at every step, and the element is copied so
    // that a handler removing itself stays alive until it returns.
    for (size_t i = 0; i < m_items.size(); ++i) {
      D current = m_items[i];
      if (current) current(args...);
    }
  }

  void Clear() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_items.clear();
  }

  size_t GetCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_items.size();
  }

 private:
  std::recursive_mutex m_lock;
  std::vector<D> m_items;
};
