/*
 * Answers the driver's calls on the render plug-in. EnableDriver supplies the hook table, and
 * EnablePDEV stores the driver's own entry points in a COemPdev that the hooks later find through
 * pdevOEM, until DisablePDEV deletes it. Bands arrive in ImageProcessing and go to the
 * CPageCapture that the page hooks also use. The services interface taken in
 * PublishDriverInterface is needed by FilterGraphics and is held until DisableDriver or
 * destruction.
 */
#include "plugin/OemRender.h"

#include <cstring>
#include <memory>

#include "plugin/Module.h"
#include "plugin/OemPdev.h"
#include "plugin/PageCapture.h"
#include "plugin/PrivateDevmode.h"

namespace {

constexpr DWORD kPluginInterfaceVersion = 0x00010000;

// E_FAIL alone does not name the cause, so the last error carries it.
HRESULT InvalidParameter() {
  platform::SetLastError(ERROR_INVALID_PARAMETER);
  return E_FAIL;
}

}  // namespace

COemRender::COemRender() = default;

COemRender::~COemRender() { ReleaseServices(); }

// Clearing the pointer lets this run twice, from DisableDriver and again from the destructor,
// without releasing the interface a second time.
void COemRender::ReleaseServices() {
  if (m_services) m_services->Release();
  m_services = nullptr;
}

HRESULT COemRender::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPrintOemUni2) {
    *object = static_cast<IPrintOemUni2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG COemRender::AddRef() { return ++m_refs; }

ULONG COemRender::Release() {
  // The decremented value is kept because reading m_refs again could see another thread's change.
  const ULONG left = --m_refs;
  if (left == 0) {
    // The last reference owns the object.
    std::unique_ptr<COemRender> self(this);
    // Destroyed here and not at the end of the block, so that the live count falls only after the
    // destructor has released the services. Lowered earlier, it could allow an unload while that
    // code still runs.
    self.reset();
    --module::g_liveObjects;
  }
  return left;
}

HRESULT COemRender::GetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) {
  if (!needed || (mode != OEMGI_GETSIGNATURE && mode != OEMGI_GETVERSION)) return InvalidParameter();
  *needed = sizeof(DWORD);
  // Callers may ask for the size first: with size 0 they get 4 in needed and this error, and a
  // second call with 4 bytes succeeds.
  if (size < sizeof(DWORD) || !buffer) {
    platform::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return E_FAIL;
  }
  const DWORD value = mode == OEMGI_GETSIGNATURE ? kOemSignature : kOemVersion;
  std::memcpy(buffer, &value, sizeof(value));
  return S_OK;
}

HRESULT COemRender::DevMode(DWORD mode, OEMDMPARAM* parameters) {
  // Relies on the four modes being consecutive, from OEMDM_SIZE to OEMDM_MERGE, so the switch
  // below needs no default case.
  if (!parameters || mode < OEMDM_SIZE || mode > OEMDM_MERGE) return InvalidParameter();
  auto* in = static_cast<const COemDevmode*>(parameters->pOEMDMIn);
  auto* out = static_cast<COemDevmode*>(parameters->pOEMDMOut);
  switch (mode) {
    case OEMDM_SIZE:
      parameters->cbBufSize = kOemDevmodeSize;
      break;
    case OEMDM_DEFAULT:
      // Nowhere to write the defaults is the caller's error, not a crash.
      if (!out) return InvalidParameter();
      SetDefaultOemDevmode(*out);
      break;
    case OEMDM_CONVERT:
      ConvertOemDevmode(in, out);
      break;
    case OEMDM_MERGE:
      ConvertOemDevmode(in, out);
      if (out) SetDefaultOemDevmode(*out);
      break;
  }
  return S_OK;
}

HRESULT COemRender::EnableDriver(DWORD, DWORD, DRVENABLEDATA* enableData) {
  if (!enableData) return E_POINTER;
  enableData->iDriverVersion = kPluginInterfaceVersion;
  // The count and the table share kHookCount, so the driver cannot read past the end.
  enableData->c = static_cast<ULONG>(COemPdev::kHookCount);
  // The driver only reads the table.
  enableData->pdrvfn = const_cast<DRVFN*>(COemPdev::HookTable().data());
  return S_OK;
}

HRESULT COemRender::DisableDriver() {
  ReleaseServices();
  return S_OK;
}

HRESULT COemRender::EnablePDEV(PDEVOBJ, const char16_t*, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO*,
                               DRVENABLEDATA* driverEnableData, void** pdevOem) {
  // The output is cleared before the other checks, so a failure below leaves no stale pointer with
  // the driver.
  if (!pdevOem) return E_POINTER;
  *pdevOem = nullptr;
  if (!driverEnableData) return E_POINTER;
  // Without the table the hooks cannot reach the driver: no PDEV then.
  std::unique_ptr<COemPdev> pdev = COemPdev::Create(*driverEnableData);
  if (!pdev) return E_OUTOFMEMORY;
  *pdevOem = pdev.release();  // owned by the driver's PDEV until DisablePDEV
  return S_OK;
}

// Takes back the object that EnablePDEV released. With the field cleared, a second call deletes
// nothing and PdevOf returns null.
HRESULT COemRender::DisablePDEV(PDEVOBJ devobj) {
  if (devobj) {
    std::unique_ptr<COemPdev> pdev(static_cast<COemPdev*>(devobj->pdevOEM));
    devobj->pdevOEM = nullptr;
  }
  return S_OK;
}

// Nothing is carried over, since a COemPdev holds only entry points and the new PDEV gets its own
// from EnablePDEV.
HRESULT COemRender::ResetPDEV(PDEVOBJ, PDEVOBJ) { return S_OK; }

HRESULT COemRender::PublishDriverInterface(IUnknown* driver) {
  // The first interface is kept until it is released. The reference that QueryInterface adds is
  // the one ReleaseServices gives back.
  if (m_services) return S_OK;
  void* services = nullptr;
  if (!driver || driver->QueryInterface(IID_IPrintOemDriverUni, &services) != S_OK || !services) {
    m_services = nullptr;
    return E_FAIL;
  }
  m_services = static_cast<IPrintOemDriverUni*>(services);
  return S_OK;
}

HRESULT COemRender::GetImplementedMethod(const char* methodName) {
  // The driver asks by name which methods to call, so a method added to this class stays unused
  // until it is listed here. The comparison is exact, including case.
  static constexpr const char* kImplemented[] = {"CommandCallback", "FilterGraphics", "ImageProcessing",
                                                 "WritePrinter"};
  if (!methodName) return S_FALSE;
  for (const char* name : kImplemented)
    if (std::strcmp(name, methodName) == 0) return S_OK;
  return S_FALSE;
}

HRESULT COemRender::DriverDMS(void*, void*, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT COemRender::CommandCallback(PDEVOBJ, DWORD, DWORD, DWORD*, int* result) {
  if (result) *result = 0;
  return S_OK;
}

// The driver gets its own bitmap back and goes on with unchanged pixels. The capture ignores a
// band that arrives while no page is open.
HRESULT COemRender::ImageProcessing(PDEVOBJ, uint8_t* bitmap, BITMAPINFOHEADER* header, uint8_t*, DWORD,
                                    IPPARAMS* parameters, uint8_t** result) {
  if (header && parameters) CPageCapture::Instance().PutBand(bitmap, *header, *parameters);
  if (result) *result = bitmap;
  return S_OK;
}

HRESULT COemRender::FilterGraphics(PDEVOBJ devobj, uint8_t* buffer, DWORD length) {
  if (!m_services) return S_FALSE;
  DWORD written = 0;
  const HRESULT hr = m_services->DrvWriteSpoolBuf(devobj, buffer, length, &written);
  // A short write counts as failure too: 1000 of 4096 bytes written gives S_FALSE even if the call
  // returned S_OK.
  return hr == S_OK && written == length ? S_OK : S_FALSE;
}

// This and the following stubs are absent from the list in GetImplementedMethod.
HRESULT COemRender::Compression(PDEVOBJ, uint8_t*, uint8_t*, DWORD, DWORD, int*) { return E_NOTIMPL; }
HRESULT COemRender::HalftonePattern(PDEVOBJ, uint8_t*, DWORD, DWORD, DWORD, DWORD, void*) { return E_NOTIMPL; }
HRESULT COemRender::MemoryUsage(PDEVOBJ, OEMMEMORYUSAGE*) { return E_NOTIMPL; }
HRESULT COemRender::TTYGetInfo(PDEVOBJ, DWORD, void*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT COemRender::DownloadFontHeader(PDEVOBJ, UNIFONTOBJ*, DWORD*) { return E_NOTIMPL; }
HRESULT COemRender::DownloadCharGlyph(PDEVOBJ, UNIFONTOBJ*, HGLYPH, DWORD*, DWORD*) { return E_NOTIMPL; }
HRESULT COemRender::TTDownloadMethod(PDEVOBJ, UNIFONTOBJ*, DWORD*) { return E_NOTIMPL; }
HRESULT COemRender::OutputCharStr(PDEVOBJ, UNIFONTOBJ*, DWORD, DWORD, void*) { return E_NOTIMPL; }
HRESULT COemRender::SendFontCmd(PDEVOBJ, UNIFONTOBJ*, FINVOCATION*) { return E_NOTIMPL; }
HRESULT COemRender::TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                                    POINTL*, MIX) {
  return E_NOTIMPL;
}

// For an empty write, the caller's count is left as it was.
HRESULT COemRender::WritePrinter(PDEVOBJ, void* buffer, DWORD size, DWORD* written) {
  // No printer receives anything: the bytes are dropped but reported taken.
  if (buffer && size != 0 && written) *written = size;
  return S_OK;
}
