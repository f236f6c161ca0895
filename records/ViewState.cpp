/*
 * Holds the member tables for a view's saved state: the two parts, column and printer set-up, and
 * the record that contains them.
 */
#include "records/ViewState.h"

VEXA_BEGIN_MEMBERS(CColumnState)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, Width)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, Visible)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CPrinterSetup)
  VEXA_MEMBER(9, DevNames)
  VEXA_MEMBER(10, DevMode)
  VEXA_MEMBER(11, Margin)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CViewState)
  VEXA_ARRAY_MEMBER(9, Columns, "Column")
  VEXA_MEMBER(10, Font)
  VEXA_MEMBER(11, Printer)
VEXA_END_MEMBERS()
