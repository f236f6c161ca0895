/*
 * Gives a grid column its member table and a deep copy that recurses through Childrens, so a
 * copied column owns its whole subtree.
 */
#include "records/LayoutColumn.h"

VEXA_BEGIN_MEMBERS(CLayoutColumn)
  VEXA_MEMBER(9, HeaderText)
  VEXA_MEMBER(10, CellFormat)
  VEXA_MEMBER(11, HeaderStyle)
  VEXA_MEMBER(12, ColumnType)
  VEXA_MEMBER(13, Width)
  VEXA_MEMBER(14, DataMemberBinding)
  VEXA_MEMBER(15, Tag)
  VEXA_ARRAY_MEMBER(18, Childrens, "Children")
VEXA_END_MEMBERS()

CLayoutColumn::CLayoutColumn(const CLayoutColumn& other)
    : HeaderText(other.HeaderText),
      CellFormat(other.CellFormat),
      HeaderStyle(other.HeaderStyle),
      ColumnType(other.ColumnType),
      Width(other.Width),
      DataMemberBinding(other.DataMemberBinding),
      Tag(other.Tag) {
  Childrens.reserve(other.Childrens.size());
  for (const auto& child : other.Childrens) {
    // A null entry stays null, so positions match the source.
    Childrens.push_back(child ? std::make_unique<CLayoutColumn>(*child) : nullptr);
  }
}

CLayoutColumn& CLayoutColumn::operator=(const CLayoutColumn& other) {
  // The copy is complete before the old subtree is freed, so assigning from one of this column's
  // own descendants works.
  if (this != &other) *this = CLayoutColumn(other);
  return *this;
}
