/*
 * Maps a layout's top-level columns to its member table and copies them deeply through
 * CLayoutColumn's copy constructor.
 */
#include "records/LayoutHeader.h"

VEXA_BEGIN_MEMBERS(CLayoutHeader)
  VEXA_ARRAY_MEMBER(9, Childrens, "Children")
VEXA_END_MEMBERS()

CLayoutHeader::CLayoutHeader(const CLayoutHeader& other) {
  Childrens.reserve(other.Childrens.size());
  for (const auto& child : other.Childrens) {
    Childrens.push_back(child ? std::make_unique<CLayoutColumn>(*child) : nullptr);
  }
}

CLayoutHeader& CLayoutHeader::operator=(const CLayoutHeader& other) {
  // If copying throws, the old columns are still in place.
  if (this != &other) *this = CLayoutHeader(other);
  return *this;
}
