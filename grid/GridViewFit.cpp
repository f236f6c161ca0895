// Column fitting of CGridViewImpl: a width from the header text and the
// values of the rows on the screen, measured as the painting lays them out.
#include <algorithm>

#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include "grid/GridViewImpl.h"

namespace {

QString ToQString(const CString& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Turning this off leaves the widths as last fitted, because FitFreeColumns returns at once while
// m_autoFit is false.
void CGridViewImpl::SetAutoFit(bool on) {
  m_autoFit = on;
  FitFreeColumns();
  UpdateScrollBars();
  viewport()->update();
}

bool CGridViewImpl::HasUserWidth(int leaf) const {
  return leaf >= 0 && static_cast<size_t>(leaf) < m_userWidth.size() && m_userWidth[static_cast<size_t>(leaf)];
}

// Takes the widest of the header text and the cells on the screen, so the result depends on the
// scroll position. Rows further down are not asked for, which keeps the cost bounded by the
// visible rows however long the grid is.
int CGridViewImpl::FittedWidth(int leaf) {
  if (leaf < 0 || leaf >= m_columns.LeafCount()) return 0;
  const CGridColumn& column = m_columns.Leaf(leaf);
  const QFontMetrics metrics(m_font);
  // The painting keeps twice the dialog frame free on either side.
  const int padding = 4 * kDialogFrame + 1;
  int width = metrics.horizontalAdvance(ToQString(column.HeaderText)) + padding;
  const int last = std::min(m_rowCount, m_topRow + m_visibleRows);
  for (int row = m_topRow; row < last; ++row) {
    GridViewCellValueEventArgs args;
    args.Row = row;
    args.Column = leaf;
    RequestCellValue(args);
    if (args.State & GridViewCellValueEventArgs::kNoContent) continue;
    // The default kNoImage is negative and fails here, as does an index past the list, so m_images
    // is read only with a valid index.
    const bool hasImage = args.Image >= 0 && static_cast<size_t>(args.Image) < m_images.size();
    const int image = hasImage ? static_cast<int>(m_images[static_cast<size_t>(args.Image)].deviceIndependentSize().width()) : 0;
    const QString text = ToQString(args.Text);
    const int textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    int cell = 0;
    switch (column.ColumnType) {
      case CGridColumn::kCheckBox:
        cell = 16 + padding;
        break;
      case CGridColumn::kButton: {
        QStyleOptionButton button;
        button.initFrom(this);
        button.text = text;
        const QSize content(image + (image > 0 && textWidth > 0 ? 4 : 0) + textWidth, metrics.height());
        cell = style()->sizeFromContents(QStyle::CT_PushButton, &button, content, this).width() + 1;
        break;
      }
      default:
        cell = args.Indent + (image > 0 ? image + kDialogFrame : 0) + textWidth + padding;
        break;
    }
    width = std::max(width, cell);
  }
  return std::clamp(width, kMinDragWidth, kMaxFitWidth);
}

void CGridViewImpl::FitColumn(int leaf) {
  if (leaf < 0 || leaf >= m_columns.LeafCount() || !m_columns.Leaf(leaf).IsVisible()) return;
  m_columns.SetLeafWidth(leaf, FittedWidth(leaf));
  // Marked before FitFreeColumns runs, which would otherwise treat the column as free.
  m_userWidth[static_cast<size_t>(leaf)] = true;
  FitFreeColumns();
  UpdateScrollBars();
  viewport()->update();
}

// Fits the shown leaves without a user width, then widens groups, then fills the client width.
// Each pass starts from freshly fitted widths, so the extra pixels given out by an earlier pass do
// not add up.
void CGridViewImpl::FitFreeColumns() {
  if (!m_autoFit || m_fitting || m_columns.IsEmpty()) return;
  // Fitting asks the owner for cell values, and a handler may call back into the grid; the flag
  // makes such a nested call return at once.
  m_fitting = true;
  const int count = m_columns.LeafCount();
  for (int i = 0; i < count; ++i) {
    if (!HasUserWidth(i) && m_columns.Leaf(i).IsVisible()) m_columns.SetLeafWidth(i, FittedWidth(i));
  }
  // A group header wider than its children widens its last free child.
  const QFontMetrics metrics(m_font);
  std::function<void(const CGridColumn&)> widenGroups = [&](const CGridColumn& node) {
    if (!node.IsGroup()) return;
    // Children go first, so that a parent's sum already contains what its inner groups gained.
    for (const CGridColumn& child : node.Children) widenGroups(child);
    const int need = metrics.horizontalAdvance(ToQString(node.HeaderText)) + 4 * kDialogFrame + 1;
    const int64_t have = [&] {
      int64_t sum = 0;
      for (int i = node.FirstLeaf; i <= node.LastLeaf(); ++i) sum += m_columns.LeafWidth(i);
      return sum;
    }();
    if (have >= need) return;
    for (int i = node.LastLeaf(); i >= node.FirstLeaf; --i) {
      if (!HasUserWidth(i) && m_columns.Leaf(i).IsVisible()) {
        // With need 120 and have 90, a last free leaf of 40 pixels becomes 70. If all leaves are
        // hidden or set by the user, the header stays wider than its children.
        m_columns.SetLeafWidth(i, m_columns.LeafWidth(i) + static_cast<int>(need - have));
        return;
      }
    }
  };
  for (const CGridColumn& root : m_columns.Roots()) widenGroups(root);
  // The last shown leaf takes what is left of the client width.
  int last = count - 1;
  while (last >= 0 && !m_columns.Leaf(last).IsVisible()) --last;
  if (last >= 0 && !HasUserWidth(last)) {
    const int64_t used = m_rowNumberWidth + m_columns.WidthFrom(0);
    const int room = viewport()->width();
    // The leaf only grows here: with 380 of 400 pixels used it gains 20, and with 420 used the
    // horizontal scroll bar takes over.
    if (used < room) m_columns.SetLeafWidth(last, m_columns.LeafWidth(last) + static_cast<int>(room - used));
  }
  m_fitting = false;
}
