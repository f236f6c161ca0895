/*
 * Loads a render plug-in and calls it in the order a printer driver would. Load opens the module,
 * gets the render object from its class factory, enables driver and PDEV and publishes the
 * services. After that, document and page calls go through the function table the plug-in filled
 * in, while bands go straight to the render object. All calls share one DEVOBJ, which the surface
 * also points to. Unload undoes the steps in reverse and also serves as the clean-up for a failed
 * Load.
 */
#include "tools/rastertovexa/DriverHost.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// The driver's own side of the hooked document and page calls. No printer
// is behind it, so there is nothing to do but agree.
BOOL DriverStartDoc(SURFOBJ*, const char16_t*, DWORD) { return TRUE; }
BOOL DriverStartPage(SURFOBJ*) { return TRUE; }
BOOL DriverSendPage(SURFOBJ*) { return TRUE; }
BOOL DriverEndDoc(SURFOBJ*, FLONG) { return TRUE; }

// The table has static storage, so a plug-in may keep the pointer it gets in EnablePDEV. Each
// function is cast to the generic PFN type and has to be cast back to the signature its index
// stands for before it is called.
DRVFN kDriverFunctions[] = {
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(DriverStartDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(DriverStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(DriverSendPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(DriverEndDoc)},
};

}  // namespace

// The structures point to each other's members: surface to DEVOBJ, DEVOBJ to DEVMODE and engine
// job. A change made through Devmode() is therefore visible to the plug-in without another call,
// and the object must stay at its address.
CDriverHost::CDriverHost() {
  m_devmode.dmSize = sizeof(DEVMODEW);
  m_devobj.dwSize = sizeof(DEVOBJ);
  m_devobj.pPublicDM = &m_devmode;
  m_devobj.hEngine = &m_engine;
  m_surface.dhpdev = &m_devobj;
}

CDriverHost::~CDriverHost() { Unload(); }

// Starting with Unload lets a host be loaded again. Later failures go through Unload too, so that
// a failed Load leaves no module or render object behind.
bool CDriverHost::Load(const std::string& pluginPath) {
  Unload();
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a job.
  // RTLD_LOCAL keeps the plug-in's symbols from being used by libraries loaded later.
  m_module = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_module) {
    std::fprintf(stderr, "ERROR: cannot load the plug-in %s: %s\n", pluginPath.c_str(), ::dlerror());
    return false;
  }
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(::dlsym(m_module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (!getClassObject ||
      getClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    std::fprintf(stderr, "ERROR: %s serves no render plug-in\n", pluginPath.c_str());
    Unload();
    return false;
  }
  const HRESULT created = factory->CreateInstance(nullptr, IID_IPrintOemUni2, reinterpret_cast<void**>(&m_render));
  // The factory is needed for one object only. Releasing it before the result is checked covers
  // success and failure alike.
  factory->Release();
  if (created != S_OK || !m_render) {
    std::fprintf(stderr, "ERROR: the plug-in's render object could not be created (0x%08X)\n",
                 static_cast<unsigned>(created));
    // Cleared first, so that Unload makes no calls on an object whose creation failed.
    m_render = nullptr;
    Unload();
    return false;
  }
  DRVENABLEDATA driverTable{0x00010000, sizeof(kDriverFunctions) / sizeof(kDriverFunctions[0]), kDriverFunctions};
  void* pdev = nullptr;
  if (m_render->EnableDriver(0x00010000, sizeof(m_pluginTable), &m_pluginTable) != S_OK ||
      m_render->EnablePDEV(&m_devobj, u"VexaPrint", 0, nullptr, 0, nullptr, 0, nullptr, &driverTable, &pdev) !=
          S_OK ||
      !pdev) {
    std::fprintf(stderr, "ERROR: the plug-in refused to enable its driver or PDEV\n");
    Unload();
    return false;
  }
  // The plug-in's PDEV is stored before the services are published, and from here on Unload has a
  // PDEV to disable.
  m_devobj.pdevOEM = pdev;
  m_pdevEnabled = true;
  if (m_render->PublishDriverInterface(&m_services) != S_OK) {
    std::fprintf(stderr, "ERROR: the plug-in did not take the driver's services\n");
    Unload();
    return false;
  }
  return true;
}

// Searches the plug-in's table, which is empty before Load and after Unload. A call the plug-in
// does not hook gives null, which the callers turn into false.
PFN CDriverHost::Hook(ULONG index) const {
  for (ULONG i = 0; m_pluginTable.pdrvfn && i < m_pluginTable.c; ++i)
    if (m_pluginTable.pdrvfn[i].iFunc == index) return m_pluginTable.pdrvfn[i].pfn;
  return nullptr;
}

bool CDriverHost::StartDoc(const char16_t* documentName, DWORD jobId) {
  auto f = reinterpret_cast<PFN_DrvStartDoc>(Hook(INDEX_DrvStartDoc));
  return f && f(&m_surface, documentName, jobId);
}

bool CDriverHost::StartPage() {
  auto f = reinterpret_cast<PFN_DrvStartPage>(Hook(INDEX_DrvStartPage));
  return f && f(&m_surface);
}

bool CDriverHost::Band(const uint8_t* rgb, int32_t width, int32_t rows, int32_t y, bool blank) {
  if (!m_render) return false;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = rows;
  header.biPlanes = 1;
  header.biBitCount = 24;
  // Rows are padded to whole 32-bit words: 10 pixels take 30 bytes but count as 32, so 5 rows give
  // 160. The caller's buffer must use the same stride.
  header.biSizeImage = static_cast<uint32_t>(BandStride(width)) * static_cast<uint32_t>(rows);
  IPPARAMS parameters{};
  parameters.dwSize = sizeof(parameters);
  parameters.ptOffset = {0, y};
  parameters.bBanding = TRUE;
  parameters.bBlankBand = blank ? TRUE : FALSE;
  uint8_t* result = nullptr;
  // The plug-in only reads the band; the driver's interface is not const.
  return m_render->ImageProcessing(&m_devobj, const_cast<uint8_t*>(rgb), &header, nullptr, 0, &parameters,
                                   &result) == S_OK;
}

bool CDriverHost::SendPage() {
  auto f = reinterpret_cast<PFN_DrvSendPage>(Hook(INDEX_DrvSendPage));
  return f && f(&m_surface);
}

bool CDriverHost::EndDoc(bool aborted) {
  auto f = reinterpret_cast<PFN_DrvEndDoc>(Hook(INDEX_DrvEndDoc));
  return f && f(&m_surface, aborted ? ED_ABORTDOC : 0);
}

// Goes from the inside out: PDEV, driver, render object, module. The fields are reset on the way,
// so a second call finds nothing to do.
void CDriverHost::Unload() {
  if (m_render) {
    if (m_pdevEnabled) m_render->DisablePDEV(&m_devobj);
    m_render->DisableDriver();
    m_render->Release();
    m_render = nullptr;
  }
  m_pdevEnabled = false;
  m_devobj.pdevOEM = nullptr;
  // Emptied before the module is closed, so that Hook cannot return a function whose code is gone.
  m_pluginTable = {};
  if (m_module) {
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(::dlsym(m_module, "DllCanUnloadNow"));
    // Closing a module that still has live objects would unmap their code, so it stays loaded when
    // it says no. One without DllCanUnloadNow is closed at once.
    if (!canUnload || canUnload() == S_OK) ::dlclose(m_module);
    else std::fprintf(stderr, "WARNING: the plug-in is still in use and stays loaded\n");
    m_module = nullptr;
  }
}
