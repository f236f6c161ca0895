#pragma once
// COemRender: the render plug-in object the driver creates through the class
// factory. It reports its identity and private device-mode section, hands
// the driver the table of hooked drawing calls, keeps the driver's services
// interface, passes every band to the page capture, and swallows the byte
// stream meant for the printer port.
//
//   IPrintOemUni2* render = nullptr;
//   factory->CreateInstance(nullptr, IID_IPrintOemUni2, (void**)&render);
//   render->EnableDriver(...); render->EnablePDEV(...); ... render->Release();
//
// Thread safety: the reference count is atomic; the driver calls the other
// methods for one PDEV from one thread at a time. Failures are status codes
// with the thread's last error set where the driver reads it.
#include <atomic>

#include "platform/PrinterDriver.h"

class COemRender final : public IPrintOemUni2 {
 public:
  COemRender();
  COemRender(const COemRender&) = delete;
  COemRender& operator=(const COemRender&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) override;
  HRESULT DevMode(DWORD mode, OEMDMPARAM* parameters) override;
  HRESULT EnableDriver(DWORD version, DWORD size, DRVENABLEDATA* enableData) override;
  HRESULT DisableDriver() override;
  HRESULT EnablePDEV(PDEVOBJ, const char16_t* printerName, ULONG patternCount, HSURF* patterns,
                     ULONG gdiInfoSize, GDIINFO*, ULONG devInfoSize, DEVINFO*, DRVENABLEDATA* driverEnableData,
                     void** pdevOem) override;
  HRESULT DisablePDEV(PDEVOBJ) override;
  HRESULT ResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) override;
  HRESULT PublishDriverInterface(IUnknown* driver) override;
  HRESULT GetImplementedMethod(const char* methodName) override;
  HRESULT DriverDMS(void* devobj, void* buffer, DWORD size, DWORD* needed) override;
  HRESULT CommandCallback(PDEVOBJ, DWORD callbackId, DWORD count, DWORD* params, int* result) override;
  HRESULT ImageProcessing(PDEVOBJ, uint8_t* bitmap, BITMAPINFOHEADER* header, uint8_t* colourTable,
                          DWORD callbackId, IPPARAMS* parameters, uint8_t** result) override;
  HRESULT FilterGraphics(PDEVOBJ, uint8_t* buffer, DWORD length) override;
  HRESULT Compression(PDEVOBJ, uint8_t* in, uint8_t* out, DWORD inLength, DWORD outLength, int* result) override;
  HRESULT HalftonePattern(PDEVOBJ, uint8_t* out, DWORD width, DWORD height, DWORD patternId, DWORD resourceSize,
                          void* resource) override;
  HRESULT MemoryUsage(PDEVOBJ, OEMMEMORYUSAGE*) override;
  HRESULT TTYGetInfo(PDEVOBJ, DWORD index, void* output, DWORD size, DWORD* needed) override;
  HRESULT DownloadFontHeader(PDEVOBJ, UNIFONTOBJ*, DWORD* result) override;
  HRESULT DownloadCharGlyph(PDEVOBJ, UNIFONTOBJ*, HGLYPH, DWORD* width, DWORD* result) override;
  HRESULT TTDownloadMethod(PDEVOBJ, UNIFONTOBJ*, DWORD* result) override;
  HRESULT OutputCharStr(PDEVOBJ, UNIFONTOBJ*, DWORD type, DWORD count, void* glyphs) override;
  HRESULT SendFontCmd(PDEVOBJ, UNIFONTOBJ*, FINVOCATION*) override;
  HRESULT TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore,
                          BRUSHOBJ* opaqueBrush, POINTL* org, MIX) override;
  HRESULT WritePrinter(PDEVOBJ, void* buffer, DWORD size, DWORD* written) override;

 // Only Release destroys a render object.
  ~COemRender();

 private:
  void ReleaseServices();

  std::atomic<ULONG> m_refs{1};
  IPrintOemDriverUni* m_services = nullptr;
};
