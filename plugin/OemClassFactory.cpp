/*
 * Gives out the factory by interface and creates render objects with it, keeping the module's
 * counters in step with creation and LockServer.
 */
#include "plugin/OemClassFactory.h"

#include <memory>
#include <new>

#include "plugin/Module.h"
#include "plugin/OemRender.h"

HRESULT COemClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG COemClassFactory::AddRef() { return ++m_refs; }

ULONG COemClassFactory::Release() {
  const ULONG left = --m_refs;
  if (left == 0) std::unique_ptr<COemClassFactory> self(this);  // the last reference owns it
  return left;
}

HRESULT COemClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  std::unique_ptr<COemRender> render(new (std::nothrow) COemRender);
  if (!render) return E_OUTOFMEMORY;
  // Counted before the Release below, which lowers the counter again if it destroys the object.
  ++module::g_liveObjects;
  COemRender* raw = render.release();  // from here its references own it
  const HRESULT hr = raw->QueryInterface(iid, object);
  // The object starts with one reference and a successful query makes two, so this leaves the
  // caller's one. After a failed query it destroys the object.
  raw->Release();
  return hr;
}

HRESULT COemClassFactory::LockServer(BOOL lock) {
  if (lock) ++module::g_serverLocks;
  else --module::g_serverLocks;
  return S_OK;
}
