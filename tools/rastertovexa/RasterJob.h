#pragma once
// CRasterJob: one CUPS job as the printer driver would render it for the
// plug-in: reads the raster pages with libcups, builds each page's DEVMODE,
// turns landscape pages back from the portrait raster CUPS delivers, expands
// grey to RGB (the driver hands the plug-in RGB for grey jobs too) and passes
// every page to the host in bands of kBandRows rows, flagging all-white
// bands as blank.
//
//   CRasterJob job(options, u"Title", 17);
//   job.SetCancelFlag(&termSignalled);
//   switch (job.Run(rasterFd, host)) { ... }
//
// A document reaches the daemon whole or not at all: raster that ends early
// or is damaged, a page the daemon did not take and a cancel all end it as
// aborted, which the daemon discards. The plug-in's last error tells a
// daemon that was not there or went away (the job can be restarted once it
// runs) from one that refused the document. A raster without any page (the
// conversion before this filter failed) is not started at all.
//
// One thread. Progress and failures go to standard error in the spooler's
// "PAGE:", "INFO:", "STATE:" and "ERROR:" lines.
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/JobDevmode.h"

class CRasterJob final {
 public:
  static constexpr int32_t kBandRows = 256;
  // The longest raster line read: one of the widest page the host takes
  // (65535 RGB pixels). A header claiming more is damaged; its claim would
  // otherwise be allocated before a single row is read.
  static constexpr uint32_t kMaxLineBytes = 65535 * 3;
  // The printer-state-reason shown while jobs find no daemon; the next job
  // the daemon accepts clears it.
  static constexpr char kNoDaemonReason[] = "vexa-daemon-not-running-error";

  enum class Result {
    kDone,         // the daemon took the whole document (uploaded or kept)
    kNoDaemon,     // no daemon took StartDoc: none listens, or it did not answer (starting, quitting, busy)
    kDaemonGone,   // the daemon went away during the document, before it said what became of it
    kNotAccepted,  // the daemon refused StartDoc
    kFailed,       // refused or discarded at its end, or nothing or part of it reached the daemon
    kCancelled,    // stopped on the cancel flag; discarded too
  };

  CRasterJob(CJobOptions options, std::u16string title, DWORD jobId);

  // Looked at between rows and pages; set from a signal handler.
  void SetCancelFlag(const volatile std::sig_atomic_t* flag) { m_cancel = flag; }

  Result Run(int rasterFd, CDriverHost& host);

  // Passes an RGB page (rows top-down, stride bytes apart) to the host as
  // bands, as the driver does between start-page and send-page.
  static void SendBands(CDriverHost& host, const uint8_t* page, int32_t width, int32_t height, size_t stride);

 private:
  // Reads a portrait page and passes it on in bands as they fill (RGB, grey
  // expanded), without gathering the page first.
  bool ReadIntoBands(cups_raster_t* raster, const cups_page_header2_t& header, CDriverHost& host);
  // Reads one page's pixels into m_page as 24-bit RGB, portrait as delivered.
  bool ReadPage(cups_raster_t* raster, const cups_page_header2_t& header);
  // m_page turned into the landscape page, in m_turned.
  void TurnToLandscape(int32_t width, int32_t height);
  bool Cancelled() const { return m_cancel && *m_cancel != 0; }

  CJobOptions m_options;
  std::u16string m_title;
  DWORD m_jobId;
  const volatile std::sig_atomic_t* m_cancel = nullptr;
  std::vector<uint8_t> m_line;
  std::vector<uint8_t> m_page;
  std::vector<uint8_t> m_turned;
  std::vector<uint8_t> m_band;
};
