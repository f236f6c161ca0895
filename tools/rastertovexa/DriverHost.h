#pragma once
// CDriverHost: plays the printer driver for the render plug-in. It loads
// libVexuUni.so, creates the render object through the module's class
// factory and drives it as the driver does: enable driver, enable PDEV,
// publish the services, then the hooked start-doc, start-page, bands through
// ImageProcessing, send-page and end-doc calls, and at the end disable,
// release and unload.
//
//   CDriverHost host;
//   if (!host.Load(pluginPath)) fail;
//   host.Devmode() = devmode;
//   if (!host.StartDoc(u"Title", 17)) fail the job;
//   host.StartPage(); host.Band(rgb, width, rows, stride, y, blank); host.SendPage();
//   host.EndDoc(); host.Unload();
//
// The DEVMODE the plug-in reads is Devmode(); change it between pages.
// One thread. Failures return false and write an "ERROR:" line to standard
// error, where the spooler's log picks it up.
#include <cstdint>
#include <string>

#include "platform/PrinterDriver.h"
#include "tools/rastertovexa/DriverServices.h"

class CDriverHost final {
 public:
  CDriverHost();
  ~CDriverHost();
  CDriverHost(const CDriverHost&) = delete;
  CDriverHost& operator=(const CDriverHost&) = delete;

  bool Load(const std::string& pluginPath);
  // The rest of the job's calls; each returns the hook's result.
  bool StartDoc(const char16_t* documentName, DWORD jobId);
  bool StartPage();
  // One band of 24-bit RGB rows, top-down, stride bytes apart, placed at row
  // y of the page; a blank band is all white.
  bool Band(const uint8_t* rgb, int32_t width, int32_t rows, int32_t y, bool blank);
  bool SendPage();
  // An aborted document (cancelled, or its input damaged) is flagged so,
  // and the plug-in does not pass it on.
  bool EndDoc(bool aborted = false);
  // Disables the PDEV and the driver, releases the plug-in and unloads it
  // when it says it may be unloaded. Safe to call twice.
  void Unload();

  DEVMODEW& Devmode() { return m_devmode; }
  // The job's cancel flag (set from a signal handler), which the plug-in
  // checks while it waits for its pages; null: never cancelled.
  void SetCancelFlag(const volatile std::sig_atomic_t* flag) { m_engine.cancelled = flag; }
  const CDriverServices& Services() const { return m_services; }

  static int32_t BandStride(int32_t width) { return (24 * width + 31) / 32 * 4; }

 private:
  PFN Hook(ULONG index) const;

  void* m_module = nullptr;
  IPrintOemUni2* m_render = nullptr;
  DRVENABLEDATA m_pluginTable{};
  bool m_pdevEnabled = false;
  CDriverServices m_services;
  DEVMODEW m_devmode{};
  ENGINEJOB m_engine{};
  DEVOBJ m_devobj{};
  SURFOBJ m_surface{};
};
