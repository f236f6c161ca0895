/*
 * Numbers the members of CDocFile 9 to 12 for serialization.
 */
#include "records/DocFile.h"

VEXA_BEGIN_MEMBERS(CDocFile)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER(10, DocName)
  VEXA_MEMBER(11, FileName)
  VEXA_MEMBER(12, Value)
VEXA_END_MEMBERS()
