#pragma once
// CPageFormat: the format of one captured page, from the driver's device
// mode and the page's resolution. Its tags start at 13.
#include <cstdint>

#include "serialization/Serializable.h"

class CPageFormat : public Serializable<CPageFormat> {
 public:
  int32_t Orientation = 0;  // 1 portrait, 2 landscape
  int32_t PaperSize = 0;
  int32_t PaperLength = 0;
  int32_t PaperWidth = 0;
  CString FormName;
  int32_t Color = 0;  // 1 monochrome, 2 color
  int32_t ResolutionX = 0;
  int32_t ResolutionY = 0;
  int32_t LogPixelsX = 0;
  int32_t LogPixelsY = 0;
  VEXA_DECLARE_MEMBERS();
};
