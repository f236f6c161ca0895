/*
 * Numbers the members of CForminfo 9 to 11 for serialization.
 */
#include "records/Forminfo.h"

VEXA_BEGIN_MEMBERS(CForminfo)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER(10, PaperSize)
  VEXA_MEMBER(11, Formname)
VEXA_END_MEMBERS()
