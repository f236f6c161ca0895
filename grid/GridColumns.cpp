/*
 * Builds the grid's column tree from a layout and keeps a flat list of pointers to its leaves.
 * Build copies and checks the nodes first, then numbers the leaves and sums the group widths.
 * Since the leaf list points into the tree, it has to be rebuilt whenever nodes get new addresses.
 */
#include "grid/GridColumns.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Copies one layout node; nullopt for a null entry or an emptied group. The
// screen-only mark is handed down to every descendant.
std::optional<CGridColumn> CopyNode(const CLayoutColumn* source, uint32_t inherited, int depth, int& maxDepth,
                                    size_t& leaves, bool& tooBig) {
  // Once tooBig is set, the remaining calls return at once, so an oversized layout is not copied
  // to its end.
  if (!source || tooBig) return std::nullopt;
  if (depth > CGridColumns::kMaxHeaderRows) {
    tooBig = true;
    return std::nullopt;
  }
  CGridColumn node;
  node.HeaderText = source->HeaderText;
  node.CellFormat = source->CellFormat;
  node.HeaderStyle = source->HeaderStyle | inherited;
  node.ColumnType = source->ColumnType;
  // Only the upper end is cut; zero and negative widths survive and keep the leaf hidden.
  node.Width = std::clamp<int32_t>(source->Width, std::numeric_limits<int32_t>::min(), CGridColumns::kMaxColumnWidth);
  node.DataMemberBinding = source->DataMemberBinding;
  node.Tag = source->Tag;
  if (source->IsGroup()) {
    for (const auto& child : source->Childrens) {
      // Masks out the alignment bits: a group with style 5 hands down only 4.
      auto copy = CopyNode(child.get(), node.HeaderStyle & CGridColumn::kScreenOnly, depth + 1, maxDepth, leaves,
                           tooBig);
      if (copy) node.Children.push_back(std::move(*copy));
    }
    if (node.Children.empty()) return std::nullopt;
  } else {
    if (++leaves > CGridColumns::kMaxLeaves) tooBig = true;
    // Counted at leaves only, so a group that is dropped as empty adds no header row.
    maxDepth = std::max(maxDepth, depth);
  }
  return node;
}

}  // namespace

bool CGridColumns::Build(const CLayoutHeader& header) {
  Clear();
  int maxDepth = 0;
  size_t leaves = 0;
  bool tooBig = false;
  std::vector<CGridColumn> roots;
  for (const auto& column : header.Childrens) {
    auto copy = CopyNode(column.get(), 0, 1, maxDepth, leaves, tooBig);
    if (copy) roots.push_back(std::move(*copy));
  }
  if (tooBig) return false;
  m_roots = std::move(roots);
  m_headerRows = maxDepth;
  // Runs after the move into m_roots, when the nodes are at their final addresses.
  for (CGridColumn& root : m_roots) {
    IndexLeaves(root, 0);
    SumWidths(root);
  }
  return true;
}

CGridColumns::CGridColumns(const CGridColumns& other) : m_roots(other.m_roots), m_headerRows(other.m_headerRows) {
  for (CGridColumn& root : m_roots) IndexLeaves(root, 0);
}

CGridColumns& CGridColumns::operator=(const CGridColumns& other) {
  // Copies into a temporary, then moves it in. Moving the vectors keeps the nodes where they are,
  // so the temporary's leaf pointers remain valid.
  if (this != &other) *this = CGridColumns(other);
  return *this;
}

void CGridColumns::Clear() {
  m_leaves.clear();
  m_roots.clear();
  m_headerRows = 0;
}

void CGridColumns::IndexLeaves(CGridColumn& node, int level) {
  node.Level = level;
  node.FirstLeaf = static_cast<int>(m_leaves.size());
  if (node.IsGroup()) {
    for (CGridColumn& child : node.Children) IndexLeaves(child, level + 1);
  } else {
    m_leaves.push_back(&node);
  }
  // The leaves added since FirstLeaf was taken: a group of three after two single columns gets
  // FirstLeaf 2 and LeafCount 3.
  node.LeafCount = static_cast<int>(m_leaves.size()) - node.FirstLeaf;
}

int32_t CGridColumns::SumWidths(CGridColumn& node) {
  if (!node.IsGroup()) return std::max<int32_t>(node.Width, 0);
  // The bound is 512 * 4096 = 2097152, far within 32 bits.
  int32_t sum = 0;  // at most kMaxLeaves * kMaxColumnWidth
  for (CGridColumn& child : node.Children) sum += SumWidths(child);
  node.Width = sum;
  return sum;
}

int CGridColumns::LeafWidth(int i) const {
  if (i < 0 || i >= LeafCount()) return 0;
  return std::max<int32_t>(Leaf(i).Width, 0);
}

int64_t CGridColumns::WidthFrom(int first) const {
  int64_t sum = 0;
  for (int i = std::max(first, 0); i < LeafCount(); ++i) sum += LeafWidth(i);
  return sum;
}

void CGridColumns::SetLeafWidth(int i, int32_t width) {
  if (i < 0 || i >= LeafCount()) return;
  m_leaves[static_cast<size_t>(i)]->Width = std::clamp<int32_t>(width, 0, kMaxColumnWidth);
  // Groups store their sums, so they are recomputed after each change.
  for (CGridColumn& root : m_roots) SumWidths(root);
}
