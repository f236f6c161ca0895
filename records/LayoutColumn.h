#pragma once
// CLayoutColumn: one column of a grid's column layout (item element
// "Children"). A column with sub-columns in Childrens is a grouping header;
// its leaves carry the member bindings.
//
//   <Children>
//     <HeaderText>操作</HeaderText> ... <Childrens><Children>…</Children></Childrens>
//   </Children>
//
// Copies are deep: sub-columns are owned. Thread safety: a plain value.
#include <cstdint>
#include <memory>
#include <vector>

#include "serialization/Serializable.h"

class CLayoutColumn : public Serializable<CLayoutColumn> {
 public:
  CString HeaderText;
  // Empty, a format for MemberDescriptor::ToString ("%H:%M"), or
  // "Converter=" and the name of a registered value converter.
  CString CellFormat;
  uint32_t HeaderStyle = 0;
  int32_t ColumnType = 0;
  int32_t Width = 0;
  // The member's name as its descriptor spells it.
  CString DataMemberBinding;
  int32_t Tag = 0;
  std::vector<std::unique_ptr<CLayoutColumn>> Childrens;

  CLayoutColumn() = default;
  CLayoutColumn(const CLayoutColumn& other);
  CLayoutColumn& operator=(const CLayoutColumn& other);
  CLayoutColumn(CLayoutColumn&&) noexcept = default;
  CLayoutColumn& operator=(CLayoutColumn&&) noexcept = default;

  bool IsGroup() const { return !Childrens.empty(); }

  VEXA_DECLARE_MEMBERS();
};
