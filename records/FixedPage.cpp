/*
 * Adds Filename, number 108, to the entries of CPageFormat.
 */
#include "records/FixedPage.h"

VEXA_BEGIN_DERIVED_MEMBERS(CFixedPage, CPageFormat)
  VEXA_MEMBER(108, Filename)
VEXA_END_DERIVED_MEMBERS()
