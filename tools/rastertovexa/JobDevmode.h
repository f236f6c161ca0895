#pragma once
// The DEVMODE a printer driver would have handed the plug-in for a CUPS job,
// built from the page header of the raster and the job's options: paper
// (size code, dimensions in tenths of a millimetre, form name), orientation,
// resolutions, colour, copies and duplex, each flagged in dmFields.
//
//   CJobOptions options = CJobOptions::Parse(argv[5], atoi(argv[4]), printer, getenv("PPD"));
//   DEVMODEW devmode = BuildJobDevmode(header, options);
//
// Any thread; Parse reads only the queue's PPD, and only for the default of
// an option the job leaves out.
#include <cups/raster.h>

#include <string>

#include "platform/PrinterDriver.h"

struct CJobOptions {
  // The job asked for a landscape page; CUPS then delivers the content
  // rotated on a portrait raster, which the host turns back.
  bool landscape = false;
  // Landscape turned the other way (orientation-requested=5).
  bool reverseLandscape = false;
  int copies = 1;
  std::string printer;
  // VexaPngSpeed=Fast: the plug-in's fast PNG encode (larger files).
  bool fastPng = false;

  // An option the job does not set takes the queue's default from its PPD
  // (its "*DefaultVexaPngSpeed:" line), where a PPD is given.
  static CJobOptions Parse(const char* options, int copies, const char* printer, const char* ppdPath = nullptr);
};

DEVMODEW BuildJobDevmode(const cups_page_header2_t& header, const CJobOptions& options);
