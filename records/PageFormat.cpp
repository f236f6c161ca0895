/*
 * Binds the ten fields of a page's format to the consecutive tags 13 to 22, in declaration order.
 */
#include "records/PageFormat.h"

VEXA_BEGIN_MEMBERS(CPageFormat)
  VEXA_MEMBER(13, Orientation)
  VEXA_MEMBER(14, PaperSize)
  VEXA_MEMBER(15, PaperLength)
  VEXA_MEMBER(16, PaperWidth)
  VEXA_MEMBER(17, FormName)
  VEXA_MEMBER(18, Color)
  VEXA_MEMBER(19, ResolutionX)
  VEXA_MEMBER(20, ResolutionY)
  VEXA_MEMBER(21, LogPixelsX)
  VEXA_MEMBER(22, LogPixelsY)
VEXA_END_MEMBERS()
