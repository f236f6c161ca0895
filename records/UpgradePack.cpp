/*
 * Binds the fields of an update package to tags 9 to 14.
 */
#include "records/UpgradePack.h"

VEXA_BEGIN_MEMBERS(CUpgradePack)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER(10, Type)
  VEXA_MEMBER(11, FilePath)
  VEXA_MEMBER(12, Memo)
  VEXA_MEMBER(13, SubmitTime)
  VEXA_MEMBER(14, Version)
VEXA_END_MEMBERS()
