// The plug-in's COM surface as the driver sees it: class objects, interface
// queries, information and private device-mode requests, the hook table and
// forwarding, and the module's unload rule.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/PrinterDriver.h"
#include "plugin/OemPdev.h"
#include "plugin/PrivateDevmode.h"

// The tests get the render object as a driver does: DllGetClassObject gives a factory, the factory
// creates an IPrintOemUni2, and its methods are then called directly. Object and lock counts
// belong to the module and so are shared by the tests in one process, which is why each test
// releases what it created. For forwarding, plain functions and small stack objects stand in for
// the driver and its services, and record what the render object passes on. The order they
// exercise is EnableDriver, EnablePDEV, hook calls, DisablePDEV, and for services
// PublishDriverInterface before FilterGraphics.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
extern "C" HRESULT DllCanUnloadNow();

namespace {

constexpr GUID kOtherGuid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The caller owns the single reference returned and must release it. The factory can go at once,
// as the object does not depend on it. The checks are EXPECT because gtest's ASSERT macros work
// only in functions returning void.
IPrintOemUni2* CreateRender() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IPrintOemUni2* render = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUni2, reinterpret_cast<void**>(&render)), S_OK);
  factory->Release();
  return render;
}

TEST(ComSurface, ClassObjectIsServedOnlyForTheRenderClass) {
  // Starts as a non-null value, so the null seen after the unknown class shows that the failing
  // call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(DllGetClassObject(kOtherGuid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(CLSID_OEMRENDER, kOtherGuid, &object), E_NOINTERFACE);
  EXPECT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();

  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The factory serves merely as some non-null outer object, which is enough to ask for
  // aggregation.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IPrintOemUni2, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, kOtherGuid, &object), E_NOINTERFACE);
  // Until these failures the variable still held the pointer released above, so null has to come
  // from the factory calls.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUni2, nullptr), E_POINTER);
  factory->Release();
}

TEST(ComSurface, ModuleUnloadsOnlyWithoutLiveObjectsAndLocks) {
  // Holds only if the tests run earlier in this process released their objects and locks.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a factory alone does not hold the module";
  IPrintOemUni2* render = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUni2, reinterpret_cast<void**>(&render)), S_OK);
  // The lock is taken before the factory is released and must outlive it; together with the render
  // object it gives the module two reasons to stay.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  void* again = nullptr;
  // The count goes from 1 to 2 here, so the next Release returns 1. The refused query must add
  // nothing, or the last Release would return 1 instead of 0.
  ASSERT_EQ(render->QueryInterface(IID_IUnknown, &again), S_OK);
  EXPECT_EQ(render->Release(), 1u);
  EXPECT_EQ(render->QueryInterface(kOtherGuid, &again), E_NOINTERFACE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(render->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "still locked";

  // The lock was taken through a factory that is already released, and is undone through one
  // requested anew: it counts for the module, not for a particular factory.
  ASSERT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComSurface, GetInfoReportsSignatureAndVersion) {
  IPrintOemUni2* render = CreateRender();
  // A value of 0 in a failing row means the buffer was left alone. Size 3 is one byte short of a
  // DWORD and fails, while size 8 succeeds and still reports 4 bytes needed.
  struct Case {
    DWORD mode;
    bool withBuffer;
    DWORD size;
    bool withNeeded;
    HRESULT result;
    DWORD lastError;
    DWORD value;
  } cases[] = {
      {1, true, 4, true, S_OK, 0, 0x4D534654},
      {3, true, 8, true, S_OK, 0, 1},
      {1, true, 3, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 0},
      {3, false, 4, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 0},
      {2, true, 4, true, E_FAIL, ERROR_INVALID_PARAMETER, 0},
      {1, true, 4, false, E_FAIL, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.size);
    // Cleared for each row, so that the 0 expected on success shows that GetInfo leaves the last
    // error alone.
    platform::SetLastError(0);
    DWORD value = 0, needed = 0;
    EXPECT_EQ(render->GetInfo(c.mode, c.withBuffer ? &value : nullptr, c.size, c.withNeeded ? &needed : nullptr),
              c.result);
    EXPECT_EQ(platform::GetLastError(), c.lastError);
    EXPECT_EQ(value, c.value);
    // The needed size is checked on success and for a short or absent buffer, but not for an
    // unknown mode or a missing size pointer.
    if (c.withNeeded && c.lastError != ERROR_INVALID_PARAMETER) {
      EXPECT_EQ(needed, 4u);
    }
  }
  render->Release();
}

TEST(ComSurface, DevModeSizesDefaultsConvertsAndMerges) {
  IPrintOemUni2* render = CreateRender();
  // What a fresh section looks like: size 16, our signature, version 1 and a value of 0. The steps
  // below compare whole sections with it, header included.
  const COemDevmode defaults{{16, 0x4D534654, 1}, 0};
  auto equal = [](const COemDevmode& a, const COemDevmode& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };

  // Mode 1 only reports the size, so it has to work with both section pointers null.
  OEMDMPARAM p{};
  EXPECT_EQ(render->DevMode(1, &p), S_OK);
  EXPECT_EQ(p.cbBufSize, 16u);

  // The zero header and the 99 are both wrong on purpose: mode 2 has to overwrite the whole
  // section.
  COemDevmode out{{0, 0, 0}, 99};
  p.pOEMDMOut = &out;
  EXPECT_EQ(render->DevMode(2, &p), S_OK);
  EXPECT_TRUE(equal(out, defaults));

  // Convert: ours is copied with size and version set, a foreign section
  // becomes the defaults.
  COemDevmode ours{{16, 0x4D534654, 7}, 55};
  // The input has version 7 and value 55, the output version 1 and value 99. The result keeps
  // version 1 and takes 55, so only the value comes across.
  out = {{16, 0x4D534654, 1}, 99};
  p.pOEMDMIn = &ours;
  EXPECT_EQ(render->DevMode(3, &p), S_OK);
  EXPECT_TRUE(equal(out, COemDevmode{{16, 0x4D534654, 1}, 55}));
  // Both headers claim 4096 bytes although the variables are only one section long; trusting that
  // size would read and write past them on the stack. The result's size is back at 16.
  COemDevmode huge{{4096, 0x4D534654, 1}, 3};
  out = {{4096, 0x4D534654, 1}, 99};
  p.pOEMDMIn = &huge;
  EXPECT_EQ(render->DevMode(3, &p), S_OK) << "never copies more than the 16 bytes of a section";
  EXPECT_TRUE(equal(out, COemDevmode{{16, 0x4D534654, 1}, 3}));
  COemDevmode foreign{{16, 0x11111111, 3}, 5};
  out = foreign;
  // The output holds the foreign value 5 under our signature, so the 0 expected afterwards shows
  // that 5 was neither copied nor left in place.
  out.header.dwSignature = 0x4D534654;
  p.pOEMDMIn = &foreign;
  EXPECT_EQ(render->DevMode(3, &p), S_OK);
  EXPECT_TRUE(equal(out, defaults));

  // Mode 4 gives the defaults whatever comes in: even our own section with value 55 ends as 0.
  for (const COemDevmode& in : {ours, foreign}) {
    out = {{16, 0x4D534654, 9}, 9};
    p.pOEMDMIn = const_cast<COemDevmode*>(&in);
    EXPECT_EQ(render->DevMode(4, &p), S_OK);
    EXPECT_TRUE(equal(out, defaults));
  }

  // The values just outside the valid modes 1 to 4.
  for (DWORD mode : {0u, 5u}) {
    platform::SetLastError(0);
    EXPECT_EQ(render->DevMode(mode, &p), E_FAIL);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(render->DevMode(1, nullptr), E_FAIL);
  p.pOEMDMOut = nullptr;
  EXPECT_EQ(render->DevMode(2, &p), E_FAIL);
  render->Release();
}

TEST(ComSurface, ImplementedMethodsAreExactlyTheFour) {
  IPrintOemUni2* render = CreateRender();
  for (const char* name : {"CommandCallback", "FilterGraphics", "ImageProcessing", "WritePrinter"})
    EXPECT_EQ(render->GetImplementedMethod(name), S_OK) << name;
  // The name must match exactly: a different case, an empty name and a longer name with a valid
  // start are all declined. TextOutAsBitmap exists on the interface but only returns E_NOTIMPL, so
  // it must not be announced.
  for (const char* name : {"TextOutAsBitmap", "Compression", "writeprinter", "", "ImageProcessingX"})
    EXPECT_EQ(render->GetImplementedMethod(name), S_FALSE) << name;
  EXPECT_EQ(render->DriverDMS(nullptr, nullptr, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(render->TextOutAsBitmap(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            E_NOTIMPL);
  int result = 5;
  EXPECT_EQ(render->CommandCallback(nullptr, 1, 0, nullptr, &result), S_OK);
  EXPECT_EQ(result, 0);
  render->Release();
}

TEST(ComSurface, WritePrinterDropsTheBytes) {
  IPrintOemUni2* render = CreateRender();
  char bytes[10] = {};
  DWORD written = 0;
  EXPECT_EQ(render->WritePrinter(nullptr, bytes, sizeof(bytes), &written), S_OK);
  EXPECT_EQ(written, 10u);
  // 77 is a marker: with no bytes or no buffer the call succeeds but leaves the count untouched.
  written = 77;
  EXPECT_EQ(render->WritePrinter(nullptr, bytes, 0, &written), S_OK);
  EXPECT_EQ(written, 77u);
  EXPECT_EQ(render->WritePrinter(nullptr, bytes, sizeof(bytes), nullptr), S_OK);
  EXPECT_EQ(render->WritePrinter(nullptr, nullptr, sizeof(bytes), &written), S_OK);
  EXPECT_EQ(written, 77u);
  render->Release();
}

// The driver's side for the forwarding test: records what reached it.
struct DriverCalls {
  // Static, because a DRVFN entry holds a bare function pointer with no room for a context.
  static inline int bitBlts = 0;
  static inline SURFOBJ* lastSurface = nullptr;
  static inline ULONG lastDitherMode = 0;
};
BOOL DriverBitBlt(SURFOBJ* d, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                  ROP4 rop) {
  ++DriverCalls::bitBlts;
  DriverCalls::lastSurface = d;
  // The result depends on the raster operation, so the test can see both TRUE and FALSE come back
  // through the hook.
  return rop == 0xCC ? TRUE : FALSE;
}
ULONG DriverDitherColor(DHPDEV, ULONG mode, ULONG, ULONG*) {
  DriverCalls::lastDitherMode = mode;
  return 42;
}

TEST(ComSurface, HooksForwardToTheDriverOfTheirPdev) {
  IPrintOemUni2* render = CreateRender();
  DRVENABLEDATA table{};
  ASSERT_EQ(render->EnableDriver(0x00010000, sizeof(table), &table), S_OK);
  EXPECT_EQ(table.iDriverVersion, 0x00010000u);
  ASSERT_EQ(table.c, 29u);
  PFN bitBlt = nullptr, dither = nullptr, paint = nullptr;
  for (ULONG i = 0; i < table.c; ++i) {
    if (table.pdrvfn[i].iFunc == INDEX_DrvBitBlt) bitBlt = table.pdrvfn[i].pfn;
    if (table.pdrvfn[i].iFunc == INDEX_DrvDitherColor) dither = table.pdrvfn[i].pfn;
    if (table.pdrvfn[i].iFunc == INDEX_DrvPaint) paint = table.pdrvfn[i].pfn;
  }
  ASSERT_TRUE(bitBlt && dither && paint);

  DRVFN driverFunctions[] = {{INDEX_DrvBitBlt, reinterpret_cast<PFN>(DriverBitBlt)},
                             {INDEX_DrvDitherColor, reinterpret_cast<PFN>(DriverDitherColor)},
                             {9999, reinterpret_cast<PFN>(DriverBitBlt)}};
  // The third entry has an index beyond the hook table; EnablePDEV must accept the table and leave
  // that entry out, as the Entry(9999) check below shows.
  DRVENABLEDATA driver{0x00010000, 3, driverFunctions};
  DEVOBJ devobj{};
  void* pdev = nullptr;
  ASSERT_EQ(render->EnablePDEV(&devobj, u"P", 0, nullptr, 0, nullptr, 0, nullptr, &driver, &pdev), S_OK);
  ASSERT_NE(pdev, nullptr);
  // EnablePDEV only hands the pointer back; storing it is the driver's part. A hook goes from the
  // surface's dhpdev to this DEVOBJ and on to pdevOEM, where it finds the driver's functions.
  devobj.pdevOEM = pdev;
  SURFOBJ surface{};
  surface.dhpdev = &devobj;

  auto hookBitBlt = reinterpret_cast<PFN_DrvBitBlt>(bitBlt);
  EXPECT_TRUE(hookBitBlt(&surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCC));
  EXPECT_FALSE(hookBitBlt(&surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(DriverCalls::bitBlts, 2);
  EXPECT_EQ(DriverCalls::lastSurface, &surface);
  // DrvDitherColor has no surface, so the DEVOBJ itself is passed as the device handle.
  EXPECT_EQ(reinterpret_cast<PFN_DrvDitherColor>(dither)(&devobj, 3, 0, nullptr), 42u);
  EXPECT_EQ(DriverCalls::lastDitherMode, 3u);
  // A call the driver did not supply fails instead of jumping nowhere.
  EXPECT_FALSE(reinterpret_cast<PFN_DrvPaint>(paint)(&surface, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(static_cast<COemPdev*>(pdev)->Entry(9999), nullptr);

  EXPECT_EQ(render->DisablePDEV(&devobj), S_OK);
  EXPECT_EQ(devobj.pdevOEM, nullptr);
  render->Release();
}

// A services object that counts references and spool bytes.
class FakeServices final : public IPrintOemDriverUni {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IPrintOemDriverUni || iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes, since the object lives on the test's stack.
  ULONG Release() override { return --refs; }
  HRESULT DrvGetDriverSetting(void*, const char*, void*, DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
  // A short write still returns S_OK, so the caller can notice it only by comparing the written
  // count with the size.
  HRESULT DrvWriteSpoolBuf(PDEVOBJ, void*, DWORD size, DWORD* written) override {
    *written = size > limit ? limit : size;
    spooled += *written;
    return S_OK;
  }
  HRESULT DrvXMoveTo(PDEVOBJ, int, DWORD, int*) override { return E_NOTIMPL; }
  HRESULT DrvYMoveTo(PDEVOBJ, int, DWORD, int*) override { return E_NOTIMPL; }
  HRESULT DrvGetStandardVariable(PDEVOBJ, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  // The one reference is the test's own; anything above it is held by the render object.
  ULONG refs = 1;
  DWORD limit = 1000;
  DWORD spooled = 0;
};

// Refuses every interface, so publishing it must fail. The counts are fixed because the test never
// checks them.
class NoServices final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

TEST(ComSurface, ServicesAreHeldFromPublishUntilDisableAndCarryFilteredGraphics) {
  IPrintOemUni2* render = CreateRender();
  uint8_t bytes[100] = {};
  EXPECT_EQ(render->FilterGraphics(nullptr, bytes, 100), S_FALSE) << "no services yet";
  NoServices none;
  EXPECT_EQ(render->PublishDriverInterface(&none), E_FAIL);

  FakeServices services;
  EXPECT_EQ(render->PublishDriverInterface(&services), S_OK);
  // One reference is the test's, the other the render object's. Publishing the same services again
  // must not add a third, as DisableDriver brings the count back to 1.
  EXPECT_EQ(services.refs, 2u);
  EXPECT_EQ(render->PublishDriverInterface(&services), S_OK);
  EXPECT_EQ(services.refs, 2u) << "held once";
  EXPECT_EQ(render->FilterGraphics(nullptr, bytes, 100), S_OK);
  services.limit = 10;
  EXPECT_EQ(render->FilterGraphics(nullptr, bytes, 100), S_FALSE);
  // The first call spooled 100 bytes and the limited one 10, so the rest of a short write is not
  // sent again.
  EXPECT_EQ(services.spooled, 110u);
  EXPECT_EQ(render->DisableDriver(), S_OK);
  EXPECT_EQ(services.refs, 1u);

  // Services can be published again after DisableDriver; this time the final Release alone must
  // drop the reference.
  EXPECT_EQ(render->PublishDriverInterface(&services), S_OK);
  render->Release();
  EXPECT_EQ(services.refs, 1u) << "the final release lets go of the services";
}

}  // namespace
