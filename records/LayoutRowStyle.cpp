/*
 * Binds a table row's nested font and its height to tags.
 */
#include "records/LayoutRowStyle.h"

VEXA_BEGIN_MEMBERS(CLayoutRowStyle)
  VEXA_MEMBER(9, Font)
  VEXA_MEMBER(10, Height)
VEXA_END_MEMBERS()
