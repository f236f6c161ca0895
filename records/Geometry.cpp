/*
 * Flags each coordinate of CPoint and CRect as an attribute; a member added without the flag would
 * not be marked as one.
 */
#include "records/Geometry.h"

VEXA_BEGIN_MEMBERS(CPoint)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, x)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, y)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CRect)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, left)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, top)
  VEXA_MEMBER_FLAGS(11, kMemberAttribute, right)
  VEXA_MEMBER_FLAGS(12, kMemberAttribute, bottom)
VEXA_END_MEMBERS()
