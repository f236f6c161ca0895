/*
 * Gives the plug-in the driver's side of the conversation: interface queries, reference counting
 * and a spool buffer that swallows its input. Spool writes are added up and reported as complete,
 * while the other driver services answer E_NOTIMPL.
 */
#include "tools/rastertovexa/DriverServices.h"

HRESULT CDriverServices::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPrintOemDriverUni) {
    *object = static_cast<IPrintOemDriverUni*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CDriverServices::AddRef() { return ++m_refs; }

// Lowers the count only while it is above zero, so one release too many returns 0 and does not
// wrap round. A failed exchange reloads current and tries again. Reaching zero frees nothing.
ULONG CDriverServices::Release() {
  ULONG current = m_refs;
  while (current > 0 && !m_refs.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

HRESULT CDriverServices::DrvGetDriverSetting(void*, const char*, void*, DWORD, DWORD*, DWORD*) { return E_NOTIMPL; }

HRESULT CDriverServices::DrvWriteSpoolBuf(PDEVOBJ, void* buffer, DWORD size, DWORD* written) {
  // A null buffer is accepted only for an empty write.
  if (!buffer && size != 0) return E_POINTER;
  m_discarded += size;
  if (written) *written = size;
  return S_OK;
}

HRESULT CDriverServices::DrvXMoveTo(PDEVOBJ, int, DWORD, int*) { return E_NOTIMPL; }
HRESULT CDriverServices::DrvYMoveTo(PDEVOBJ, int, DWORD, int*) { return E_NOTIMPL; }
HRESULT CDriverServices::DrvGetStandardVariable(PDEVOBJ, DWORD, void*, DWORD, DWORD*) { return E_NOTIMPL; }
