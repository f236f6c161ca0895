#pragma once
// CGridColumns: the grid's column tree built from a column layout, with its
// leaf list. Leaves, in left-to-right order of the tree, are the grid's data
// columns; a node with children is a group header one header row high, and
// the header has as many rows as the tree is deep.
//
//   CGridColumns columns;
//   if (columns.Build(header)) {
//     columns.SetLeafWidth(2, 120);   // group widths follow
//   }
//
// A layout comes from a resource the user can replace, so Build refuses
// trees deeper than kMaxHeaderRows or with more than kMaxLeaves leaves
// (the grid is then left without columns) and cuts widths to
// kMaxColumnWidth, which also keeps every sum of widths within int.
//
// Thread safety: a plain value, used on the interface thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/LayoutHeader.h"
#include "serialization/Strings.h"

struct CGridColumn {
  // HeaderStyle bits.
  static constexpr uint32_t kCentre = 1;
  static constexpr uint32_t kRight = 2;
  static constexpr uint32_t kScreenOnly = 4;
  // ColumnType values.
  static constexpr int32_t kText = 0;
  static constexpr int32_t kCheckBox = 1;
  static constexpr int32_t kButton = 2;

  CString HeaderText;
  CString CellFormat;
  uint32_t HeaderStyle = 0;
  int32_t ColumnType = kText;
  // A leaf's width (0 or less hides it); a group's, the sum of its children's.
  int32_t Width = 0;
  CString DataMemberBinding;
  int32_t Tag = 0;
  std::vector<CGridColumn> Children;

  int FirstLeaf = 0;
  int LeafCount = 0;
  int Level = 0;  // header row the node starts in

  bool IsGroup() const { return !Children.empty(); }
  bool IsVisible() const { return Width > 0; }
  int LastLeaf() const { return FirstLeaf + LeafCount - 1; }
};

class CGridColumns {
 public:
  static constexpr int kMaxHeaderRows = 8;
  static constexpr size_t kMaxLeaves = 512;
  static constexpr int32_t kMaxColumnWidth = 4096;

  CGridColumns() = default;
  // Copies point their leaf list into their own tree.
  CGridColumns(const CGridColumns& other);
  CGridColumns& operator=(const CGridColumns& other);
  CGridColumns(CGridColumns&&) noexcept = default;
  CGridColumns& operator=(CGridColumns&&) noexcept = default;

  // Replaces the tree; false (and no columns) when the header is outside
  // the bounds. Null entries (an empty <Children/>) are skipped, and so is a
  // group all of whose children were.
  bool Build(const CLayoutHeader& header);
  void Clear();

  bool IsEmpty() const { return m_leaves.empty(); }
  const std::vector<CGridColumn>& Roots() const { return m_roots; }
  int LeafCount() const { return static_cast<int>(m_leaves.size()); }
  const CGridColumn& Leaf(int i) const { return *m_leaves[static_cast<size_t>(i)]; }
  // The leaf's drawn width: 0 for a hidden leaf.
  int LeafWidth(int i) const;
  int HeaderRows() const { return m_headerRows; }
  // Sum of the drawn widths of leaves [first, LeafCount).
  int64_t WidthFrom(int first) const;

  // Cuts the width to [0, kMaxColumnWidth] and recomputes the group widths.
  void SetLeafWidth(int i, int32_t width);

 private:
  void IndexLeaves(CGridColumn& node, int level);
  static int32_t SumWidths(CGridColumn& node);

  std::vector<CGridColumn> m_roots;
  std::vector<CGridColumn*> m_leaves;
  int m_headerRows = 0;
};
