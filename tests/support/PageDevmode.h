#pragma once
// The DEVMODE of one page as the filter host hands it to the plug-in: the
// paper in tenths of a millimetre, the resolution, colour and orientation,
// each flagged in dmFields. The tests' one way to make one.
//
//   const DEVMODEW dm = PageDevmode(2100, 2970, 300, 300);   // A4 at 300 dpi, colour
#include <cstdint>

#include "platform/PrinterDriver.h"

inline DEVMODEW PageDevmode(int16_t widthTenths, int16_t lengthTenths, int16_t xdpi, int16_t ydpi, bool colour = true,
                            bool portrait = true) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  dm.dmFields = DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR;
  dm.dmOrientation = portrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  dm.dmPaperWidth = widthTenths;
  dm.dmPaperLength = lengthTenths;
  dm.dmPrintQuality = xdpi;
  dm.dmYResolution = ydpi;
  dm.dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  return dm;
}
