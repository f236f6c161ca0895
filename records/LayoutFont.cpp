/*
 * Stores eight of the font's fields as XML attributes and keeps the face name in a fixed UTF-16
 * array reached through a setter and a getter.
 */
#include "records/LayoutFont.h"

#include <algorithm>
#include <cstring>

VEXA_BEGIN_MEMBERS(CLayoutFont)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, FaceName)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, Height)
  VEXA_MEMBER_FLAGS(11, kMemberAttribute, Width)
  VEXA_MEMBER_FLAGS(12, kMemberAttribute, Weight)
  VEXA_MEMBER_FLAGS(13, kMemberAttribute, Italic)
  VEXA_MEMBER_FLAGS(14, kMemberAttribute, Underline)
  VEXA_MEMBER_FLAGS(15, kMemberAttribute, Quality)
  VEXA_MEMBER_FLAGS(16, kMemberAttribute, CharSet)
VEXA_END_MEMBERS()

void CLayoutFont::SetFaceName(std::u16string_view name) {
  // A 40-character name gives n = 31, which leaves FaceName[31] as the NUL.
  const size_t n = std::min(name.size(), kFaceNameSize - 1);
  // Clears the tail of a longer earlier name; name must therefore not be a view of this same
  // array.
  std::fill(std::begin(FaceName), std::end(FaceName), u'\0');
  std::copy_n(name.data(), n, FaceName);
}

std::u16string_view CLayoutFont::GetFaceName() const {
  size_t n = 0;
  while (n < kFaceNameSize && FaceName[n]) ++n;
  // The view points into this object and must not outlive it.
  return std::u16string_view(FaceName, n);
}

bool CLayoutFont::operator==(const CLayoutFont& other) const {
  // Names compare only up to their first NUL, while the fields that are not stored count too.
  return GetFaceName() == other.GetFaceName() && Height == other.Height && Width == other.Width &&
         Weight == other.Weight && Italic == other.Italic && Underline == other.Underline &&
         Quality == other.Quality && CharSet == other.CharSet && Escapement == other.Escapement &&
         Orientation == other.Orientation && StrikeOut == other.StrikeOut &&
         OutPrecision == other.OutPrecision && ClipPrecision == other.ClipPrecision &&
         PitchAndFamily == other.PitchAndFamily;
}
