/*
 * Binds a text line's members, including its nested font record, to tags.
 */
#include "records/LayoutPageText.h"

VEXA_BEGIN_MEMBERS(CLayoutPageText)
  VEXA_MEMBER(9, Height)
  VEXA_MEMBER(10, Font)
  VEXA_MEMBER(11, Text)
  VEXA_MEMBER(12, Alignment)
VEXA_END_MEMBERS()
