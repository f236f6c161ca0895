#include "records/JobTicket.h"

// The computer's name and address (20, 21) are written before the pages (19).
VEXA_BEGIN_MEMBERS(CJobTicket)
  VEXA_MEMBER(9, Username)
  VEXA_MEMBER(10, SubmitTime)
  VEXA_MEMBER(11, DocName)
  VEXA_MEMBER(12, Copies)
  VEXA_MEMBER(13, Duplex)
  VEXA_MEMBER(14, Color)
  VEXA_MEMBER(15, PaperSize)
  VEXA_MEMBER(16, FormName)
  VEXA_MEMBER(17, PrintQuality)
  VEXA_MEMBER(18, YResolution)
  VEXA_MEMBER(20, ComputerName)
  VEXA_MEMBER(21, IP)
  VEXA_ARRAY_MEMBER(19, FixedPages, "FixedPage")
  VEXA_MEMBER(22, TotalPages)
VEXA_END_MEMBERS()
