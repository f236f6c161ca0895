/*
 * Numbers the members of CExtraValue 9 to 13 for serialization.
 */
#include "records/ExtraValue.h"

VEXA_BEGIN_MEMBERS(CExtraValue)
  VEXA_MEMBER(9, UserID)
  VEXA_MEMBER(10, KeyPairID)
  VEXA_MEMBER(11, Key)
  VEXA_MEMBER(12, Name)
  VEXA_MEMBER(13, Value)
VEXA_END_MEMBERS()
