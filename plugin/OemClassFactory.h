#pragma once
// COemClassFactory: creates the render plug-in for the driver. The factory
// itself does not keep the module loaded; only the render objects it makes
// and LockServer do.
//
//   IClassFactory* factory = nullptr;
//   DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, (void**)&factory);
//   factory->CreateInstance(nullptr, IID_IPrintOemUni2, (void**)&render);
//   factory->Release();
//
// Thread safety: any thread; counts are atomic. Failures are status codes.
#include <atomic>

#include "platform/Com.h"

class COemClassFactory final : public IClassFactory {
 public:
  COemClassFactory() = default;
  // Only Release destroys a factory.
  ~COemClassFactory() = default;
  COemClassFactory(const COemClassFactory&) = delete;
  COemClassFactory& operator=(const COemClassFactory&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  std::atomic<ULONG> m_refs{1};
};
