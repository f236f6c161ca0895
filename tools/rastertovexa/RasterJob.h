#pragma once
// CRasterJob: one CUPS job as the printer driver would render it for the
// plug-in: reads the raster pages with libcups, builds each page's DEVMODE,
// turns landscape pages back from the portrait raster CUPS delivers, expands
// grey to RGB (the driver hands the plug-in RGB for grey jobs too) and passes
// every page to the host in bands of kBandRows rows, flagging all-white
// bands as blank.
//
//   CRasterJob job(options, u"Title", 17);
//   int status = job.Run(rasterFd, host);   // 0, or 1 when the job failed
//
// One thread. Progress and failures go to standard error in the spooler's
// "PAGE:", "INFO:" and "ERROR:" lines.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/JobDevmode.h"

class CRasterJob final {
 public:
  static constexpr int32_t kBandRows = 256;

  CRasterJob(CJobOptions options, std::u16string title, DWORD jobId);

  int Run(int rasterFd, CDriverHost& host);

  // Passes an RGB page (rows top-down, stride bytes apart) to the host as
  // bands, as the driver does between start-page and send-page.
  static void SendBands(CDriverHost& host, const uint8_t* page, int32_t width, int32_t height, size_t stride);

 private:
  // Reads one page's pixels into m_page as 24-bit RGB, portrait as delivered.
  bool ReadPage(cups_raster_t* raster, const cups_page_header2_t& header);
  // m_page turned into the landscape page, in m_turned.
  void TurnToLandscape(int32_t width, int32_t height);

  CJobOptions m_options;
  std::u16string m_title;
  DWORD m_jobId;
  std::vector<uint8_t> m_line;
  std::vector<uint8_t> m_page;
  std::vector<uint8_t> m_turned;
};
