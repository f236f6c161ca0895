// The module's exports, looked up by name by whoever loads the plug-in.
#include "plugin/Module.h"

#include <memory>
#include <new>

#include "platform/PrinterDriver.h"
#include "plugin/OemClassFactory.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
  std::unique_ptr<COemClassFactory> factory(new (std::nothrow) COemClassFactory);
  if (!factory) return E_OUTOFMEMORY;
  COemClassFactory* raw = factory.release();  // from here its references own it
  const HRESULT hr = raw->QueryInterface(iid, object);
  raw->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return module::g_liveObjects == 0 && module::g_serverLocks == 0 ? S_OK : S_FALSE;
}
