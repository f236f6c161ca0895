// A render plug-in that captures nothing: it takes every call of the filter
// host and aborts the process when the host breaks the driver's order
// (bands outside a page, a page's bands out of sequence, a band whose size
// disagrees with its header) after reading every byte of every band, so
// that a host that passes a short buffer is caught by the sanitizer. The
// raster fuzzer loads it in place of libVexuUni.so, so that the host's own
// handling of the raster is what is exercised, without a daemon.
// One thread, as the host.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/PrinterDriver.h"

namespace {

// The order of the hooked document calls, as the driver makes them.
struct StubPdev {
  DRVENABLEDATA driver{};
  bool inDoc = false;
  bool inPage = false;
  // Zero until the page's first band sets it. Band widths are required to be positive, so zero
  // can't be mistaken for a real width.
  int32_t pageWidth = 0;
  // The row at which the next band must start, which is also the number of rows received so far on
  // this page. Still zero at the end of a page means that no band came.
  int32_t nextRow = 0;
  uint32_t checksum = 0;
};

// Aborts instead of returning an error, so a broken call order stops the run at the offending call
// and can't be swallowed by a host that ignores results. Unlike assert, it also works in builds
// with NDEBUG.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Follows the surface's dhpdev to the DEVOBJ and from there to the StubPdev that EnablePDEV handed
// out. Each pointer is checked before it is followed, so a hook called without a live device
// aborts here.
StubPdev& PdevOf(SURFOBJ* surface) {
  Require(surface && surface->dhpdev);
  auto* devobj = static_cast<DEVOBJ*>(surface->dhpdev);
  Require(devobj->pdevOEM != nullptr);
  return *static_cast<StubPdev*>(devobj->pdevOEM);
}

BOOL StubStartDoc(SURFOBJ* surface, const char16_t* name, DWORD) {
  StubPdev& pdev = PdevOf(surface);
  Require(name && !pdev.inDoc);
  pdev.inDoc = true;
  return TRUE;
}

BOOL StubStartPage(SURFOBJ* surface) {
  StubPdev& pdev = PdevOf(surface);
  // Pages don't nest: the previous one must have been closed by StubSendPage. Width and row start
  // over because each page may have its own width and begins at row 0.
  Require(pdev.inDoc && !pdev.inPage);
  pdev.inPage = true;
  pdev.pageWidth = 0;
  pdev.nextRow = 0;
  return TRUE;
}

BOOL StubSendPage(SURFOBJ* surface) {
  StubPdev& pdev = PdevOf(surface);
  // Bands have a positive height, so nextRow above zero proves that at least one arrived. Sending
  // an empty page aborts.
  Require(pdev.inPage && pdev.nextRow > 0);
  pdev.inPage = false;
  return TRUE;
}

BOOL StubEndDoc(SURFOBJ* surface, FLONG flags) {
  StubPdev& pdev = PdevOf(surface);
  Require(pdev.inDoc);
  // Only an aborted document may end inside a page.
  Require(!pdev.inPage || (flags & ED_ABORTDOC) != 0);
  // Both flags are cleared, so after an aborted page the same device can start another document.
  pdev.inDoc = false;
  pdev.inPage = false;
  return TRUE;
}

// The functions have different signatures and are stored as the generic PFN, so a caller must cast
// each back to the type its index stands for before calling. The signatures above therefore have
// to stay in step with those indexes. The table is static because EnableDriver gives out its
// address, not a copy.
DRVFN kHooks[] = {
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(StubStartDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(StubStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(StubSendPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(StubEndDoc)},
};

class CStubRender final : public IPrintOemUni2 {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The out pointer is already null here, so a caller that asks for another interface gets null
    // along with the error.
    if (!(iid == IID_IUnknown || iid == IID_IPrintOemUni2)) return E_NOINTERFACE;
    *object = static_cast<IPrintOemUni2*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    // The temporary unique_ptr destroys the object at the end of this statement. The count was
    // copied to left beforehand, because m_refs can't be read after that.
    if (left == 0) std::unique_ptr<CStubRender> self(this);
    return left;
  }

  HRESULT GetInfo(DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT DevMode(DWORD, OEMDMPARAM*) override { return E_NOTIMPL; }
  HRESULT EnableDriver(DWORD, DWORD, DRVENABLEDATA* data) override {
    if (!data) return E_POINTER;
    data->iDriverVersion = 0x00010000;
    data->c = sizeof(kHooks) / sizeof(kHooks[0]);
    // Lends the static hook table; the caller must not free or change it.
    data->pdrvfn = kHooks;
    return S_OK;
  }
  HRESULT DisableDriver() override { return S_OK; }
  HRESULT EnablePDEV(PDEVOBJ, const char16_t*, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO*,
                     DRVENABLEDATA* driver, void** pdevOem) override {
    if (!pdevOem || !driver) return E_POINTER;
    // Held by a unique_ptr until the out parameter takes it over. From then on the device belongs
    // to the caller's DEVOBJ, and DisablePDEV is what frees it.
    auto pdev = std::make_unique<StubPdev>();
    pdev->driver = *driver;
    *pdevOem = pdev.release();  // until DisablePDEV
    return S_OK;
  }
  HRESULT DisablePDEV(PDEVOBJ devobj) override {
    if (devobj) {
      // Takes the device back and frees it on leaving this block. A DEVOBJ whose pdevOEM is null
      // passes, as when no device was ever enabled.
      std::unique_ptr<StubPdev> pdev(static_cast<StubPdev*>(devobj->pdevOEM));
      Require(!pdev || !pdev->inDoc);  // the host ends every document it starts
    }
    return S_OK;
  }
  HRESULT ResetPDEV(PDEVOBJ, PDEVOBJ) override { return E_NOTIMPL; }
  HRESULT PublishDriverInterface(IUnknown* driver) override { return driver ? S_OK : E_POINTER; }
  HRESULT GetImplementedMethod(const char*) override { return S_FALSE; }
  HRESULT DriverDMS(void*, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT CommandCallback(PDEVOBJ, DWORD, DWORD, DWORD*, int*) override { return E_NOTIMPL; }

  // Checks one band against the open page, then reads it whole. The parameters are checked first,
  // the page state next and the sizes after that, so the read at the end relies only on a header
  // that agrees with itself.
  HRESULT ImageProcessing(PDEVOBJ devobj, uint8_t* bitmap, BITMAPINFOHEADER* header, uint8_t*, DWORD,
                          IPPARAMS* parameters, uint8_t**) override {
    Require(devobj && devobj->pdevOEM && devobj->pPublicDM && bitmap && header && parameters);
    StubPdev& pdev = *static_cast<StubPdev*>(devobj->pdevOEM);
    Require(pdev.inPage);
    Require(header->biBitCount == 24 && header->biWidth > 0 && header->biHeight > 0);
    // Rows are padded to a multiple of four bytes. A width of 3 gives (72 + 31) / 32 * 4 = 12
    // bytes for 9 bytes of pixels, and a width of 1 gives 4. The sum is done in 64 bits so that a
    // huge width can't wrap round to a small stride that matches a wrong biSizeImage.
    const uint64_t stride = (24 * static_cast<uint64_t>(header->biWidth) + 31) / 32 * 4;
    Require(header->biSizeImage == stride * static_cast<uint64_t>(header->biHeight));
    if (pdev.pageWidth == 0) pdev.pageWidth = header->biWidth;
    Require(header->biWidth == pdev.pageWidth);
    // Bands must join without gap or overlap: after a first band of 100 rows, the next one must
    // have an offset of 100.
    Require(parameters->ptOffset.y == pdev.nextRow);
    pdev.nextRow += header->biHeight;
    // Every byte the header claims is read, blank or not.
    uint32_t sum = pdev.checksum;
    // The sum gives the reads a use, so they aren't dropped as dead code. It is unsigned, so
    // wrapping round is well defined.
    for (uint32_t i = 0; i < header->biSizeImage; ++i) sum = sum * 31 + bitmap[i];
    pdev.checksum = sum;
    return S_OK;
  }

  HRESULT FilterGraphics(PDEVOBJ, uint8_t*, DWORD) override { return E_NOTIMPL; }
  HRESULT Compression(PDEVOBJ, uint8_t*, uint8_t*, DWORD, DWORD, int*) override { return E_NOTIMPL; }
  HRESULT HalftonePattern(PDEVOBJ, uint8_t*, DWORD, DWORD, DWORD, DWORD, void*) override { return E_NOTIMPL; }
  HRESULT MemoryUsage(PDEVOBJ, OEMMEMORYUSAGE*) override { return E_NOTIMPL; }
  HRESULT TTYGetInfo(PDEVOBJ, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT DownloadFontHeader(PDEVOBJ, UNIFONTOBJ*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DownloadCharGlyph(PDEVOBJ, UNIFONTOBJ*, HGLYPH, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT TTDownloadMethod(PDEVOBJ, UNIFONTOBJ*, DWORD*) override { return E_NOTIMPL; }
  HRESULT OutputCharStr(PDEVOBJ, UNIFONTOBJ*, DWORD, DWORD, void*) override { return E_NOTIMPL; }
  HRESULT SendFontCmd(PDEVOBJ, UNIFONTOBJ*, FINVOCATION*) override { return E_NOTIMPL; }
  HRESULT TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*,
                          MIX) override {
    return E_NOTIMPL;
  }
  HRESULT WritePrinter(PDEVOBJ, void*, DWORD, DWORD*) override { return E_NOTIMPL; }

 private:
  // Private, with only the deleter as a friend, so outside code can't delete the object or put it
  // on the stack; it goes away through Release.
  ~CStubRender() = default;
  friend struct std::default_delete<CStubRender>;
  // Starts at one: the creator holds a reference and has to release it.
  ULONG m_refs = 1;
};

class CStubFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) std::unique_ptr<CStubFactory> self(this);
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::unique_ptr<CStubRender> render(new (std::nothrow) CStubRender);
    if (!render) return E_OUTOFMEMORY;
    CStubRender* raw = render.release();
    // On success QueryInterface raises the count from 1 to 2 and the Release below brings it back
    // to 1, the caller's own reference. If the interface is refused, the count stays at 1 and that
    // Release destroys the object, so neither path leaks.
    const HRESULT hr = raw->QueryInterface(iid, object);
    raw->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~CStubFactory() = default;
  friend struct std::default_delete<CStubFactory>;
  ULONG m_refs = 1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
  std::unique_ptr<CStubFactory> factory(new (std::nothrow) CStubFactory);
  if (!factory) return E_OUTOFMEMORY;
  CStubFactory* raw = factory.release();
  // The same hand-over as in CreateInstance: the local reference is dropped whatever the result,
  // and the factory lives on only if the caller received one.
  const HRESULT hr = raw->QueryInterface(iid, object);
  raw->Release();
  return hr;
}

// Objects still alive are not counted here. Their code and the hook table are in this module, so a
// host has to let go of them before it unloads the library.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }
