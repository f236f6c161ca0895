#pragma once
// Member-function delegates: a counted reference to a callable bound to one
// object and one member function.
//
//   CEventHandler h = MakeDelegate(this, &CMainFrame::OnClosed);
//   h(sender, &args);                 // calls this->OnClosed(sender, &args)
//   h == MakeDelegate(this, &CMainFrame::OnClosed);   // true: same object and member
//
// Two rules are observable: delegates compare equal when they name the same
// object and the same member function; a delegate keeps its callable alive by
// a reference count that may be changed from several threads. The target
// object itself is not counted: unsubscribe before destroying it.
//
// Thread safety: one delegate value is used by one thread at a time; copies
// of it may be used and released on other threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

template <typename Signature>
class Delegate;

template <typename R, typename... Args>
class Delegate<R(Args...)> {
 public:
  // The callable: invoke and equals, freed when its count drops to zero.
  class FuncType {
   public:
    virtual R Invoke(Args... args) = 0;
    virtual bool Equals(const FuncType& other) const = 0;

    void AddRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
      // The count owns the callable: the last release frees it.
      if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

   protected:
    FuncType() = default;
    virtual ~FuncType() = default;

   private:
    std::atomic<int32_t> m_references{1};
  };

  template <typename T>
  class MfuncType final : public FuncType {
   public:
    using Member = R (T::*)(Args...);
    MfuncType(T* object, Member member) : m_object(object), m_member(member) {}

    R Invoke(Args... args) override { return (m_object->*m_member)(std::forward<Args>(args)...); }
    bool Equals(const FuncType& other) const override {
      if (&other == this) return true;
      const auto* same = dynamic_cast<const MfuncType*>(&other);
      return same && same->m_object == m_object && same->m_member == m_member;
    }

   private:
    T* m_object;
    Member m_member;
  };

  Delegate() = default;
  template <typename T>
  Delegate(T* object, R (T::*member)(Args...)) : m_func(std::make_unique<MfuncType<T>>(object, member).release()) {}
  Delegate(const Delegate& other) : m_func(other.m_func) {
    if (m_func) m_func->AddRef();
  }
  Delegate(Delegate&& other) noexcept : m_func(std::exchange(other.m_func, nullptr)) {}
  Delegate& operator=(const Delegate& other) {
    if (m_func != other.m_func) {
      if (other.m_func) other.m_func->AddRef();
      if (m_func) m_func->Release();
      m_func = other.m_func;
    }
    return *this;
  }
  Delegate& operator=(Delegate&& other) noexcept {
    if (this != &other) {
      if (m_func) m_func->Release();
      m_func = std::exchange(other.m_func, nullptr);
    }
    return *this;
  }
  ~Delegate() { Reset(); }

  void Reset() {
    if (m_func) std::exchange(m_func, nullptr)->Release();
  }
  explicit operator bool() const { return m_func != nullptr; }
  bool operator==(const Delegate& other) const {
    if (m_func == other.m_func) return true;
    return m_func && other.m_func && m_func->Equals(*other.m_func);
  }
  // Never called on an empty delegate: callers test first.
  R operator()(Args... args) const { return m_func->Invoke(std::forward<Args>(args)...); }

 private:
  FuncType* m_func = nullptr;
};

template <typename T, typename R, typename... Args>
Delegate<R(Args...)> MakeDelegate(T* object, R (T::*member)(Args...)) {
  return Delegate<R(Args...)>(object, member);
}
