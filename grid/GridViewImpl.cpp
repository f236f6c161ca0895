/*
 * Runs a scrolling grid that holds columns, selection and scroll position but no cell contents,
 * which it requests from its owner through CellValueNeeded. The scroll bars count rows and leaf
 * columns instead of pixels, and m_topRow and m_firstColumn mirror their values. Mouse input
 * passes through HitTest to ApplySelection, which keeps the selection and the current cell within
 * the grid, and the owner then hears of it through events. After a change of font, layout, row
 * count or column width, FitFreeColumns must run before UpdateScrollBars, since the scroll range
 * depends on the widths.
 */
#include "grid/GridViewImpl.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QFocusEvent>
#include <QFontDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "grid/GridFont.h"
#include "records/LayoutHeader.h"
#include "serialization/XmlIstream.h"

CGridViewImpl::CGridViewImpl(QWidget* parent) : QAbstractScrollArea(parent), m_font(QApplication::font()) {
  setFocusPolicy(Qt::StrongFocus);
  // Moves must arrive with no button held, or the hot header and the resize cursor would not
  // follow the pointer.
  viewport()->setMouseTracking(true);
  // Every pixel of the viewport is painted by paintEvent.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setPageStep(1);
  QAbstractScrollArea::setFont(m_font);
  UpdateColors();
  UpdateMetrics();
  UpdateScrollBars();
}

CGridViewImpl::~CGridViewImpl() = default;

// --- layout ---------------------------------------------------------------

bool CGridViewImpl::LoadLayout(uint32_t id) {
  return LoadLayoutFrom([id](CIstreamOnXml& in, const char16_t* path) { return in.OpenResource(id, path); });
}

bool CGridViewImpl::LoadLayoutText(std::string_view utf8) {
  return LoadLayoutFrom([utf8](CIstreamOnXml& in, const char16_t* path) { return in.OpenBytes(utf8, path); });
}

// Calls the opener once for the header and, if that succeeds, once more for the print layout. A
// header that fails leaves the grid without columns and returns false; a print layout that fails
// only leaves m_printLayout empty and the result stays true.
bool CGridViewImpl::LoadLayoutFrom(const std::function<bool(CIstreamOnXml&, const char16_t*)>& open) {
  // The resize must end while its column index still refers to the old columns.
  EndResize(false);
  m_tracking = false;
  // This points at a node inside m_columns, which Build or Clear is about to replace.
  m_hotHeader = nullptr;
  m_printLayout.reset();
  CLayoutHeader header;
  CIstreamOnXml headerIn;
  bool ok = open(headerIn, u"GridView\\Header") && ReadMembers(header, headerIn) && m_columns.Build(header);
  if (!ok) {
    m_columns.Clear();
  } else {
    CIstreamOnXml layoutIn;
    CLayoutPrint print;
    if (open(layoutIn, u"GridView\\Layout") && ReadMembers(print, layoutIn)) m_printLayout = std::move(print);
  }
  m_current = Cell{};
  m_selection = Selection{};
  m_lastHitRow = -1;
  // Sized to the new leaves before any fitting, because FitColumn, EndResize and ApplyViewState
  // index it without a check of their own.
  m_userWidth.assign(static_cast<size_t>(m_columns.LeafCount()), false);
  UpdateMetrics();
  FitFreeColumns();
  UpdateScrollBars();
  horizontalScrollBar()->setValue(0);
  m_firstColumn = 0;
  OnColumnsChanged();
  viewport()->update();
  return ok;
}

// --- metrics and scrolling -------------------------------------------------

void CGridViewImpl::UpdateMetrics() {
  QFontMetrics metrics(m_font);
  m_rowHeight = metrics.height() + 2 * kDialogFrame;
  m_headerRowHeight = metrics.height() + 4 * kDialogFrame;
  // Leaves room for the digits of the row count plus one, so the column widens when the count
  // gains a digit: 999 rows are measured as "1000".
  m_rowNumberWidth = m_headerRowHeight + metrics.horizontalAdvance(QString::number(static_cast<qint64>(m_rowCount) + 1));
  const int rowsArea = viewport()->height() - GetHeaderHeight();
  // The extra one counts the row cut off at the bottom: 205 pixels at 20 per row give 11, ten of
  // them whole. Code that needs whole rows takes one off again.
  m_visibleRows = std::max(1, rowsArea / std::max(1, m_rowHeight) + 1);
}

void CGridViewImpl::UpdateColors() {
  const QPalette& palette = this->palette();
  m_windowColor = palette.color(QPalette::Active, QPalette::Base);
  m_textColor = palette.color(QPalette::Active, QPalette::Text);
  m_buttonFace = palette.color(QPalette::Active, QPalette::Button);
  m_greyText = palette.color(QPalette::Disabled, QPalette::Text);
  m_lightColor = palette.color(QPalette::Active, QPalette::Midlight);
  const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
  // Halfway to white, so that the text stays readable in its own colour.
  auto lighten = [](int c) { return c + (255 - c) / 2; };
  // A channel of 0 becomes 127, 100 becomes 177 and 255 stays 255.
  m_selectionColor = QColor(lighten(highlight.red()), lighten(highlight.green()), lighten(highlight.blue()));
}

// Lets the last page end on a whole row: 100 rows with 11 visible give 90, so rows 90 to 99 fill
// the ten whole places. Fewer rows than fit give 0.
int CGridViewImpl::MaxTopRow() const { return std::max(0, m_rowCount - m_visibleRows + 1); }

// Recomputes both ranges from the current metrics and widths, then takes back whatever positions
// the bars settled on. It has to follow anything that changes the row count, the row height, a
// column width or the viewport size.
void CGridViewImpl::UpdateScrollBars() {
  UpdateMetrics();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(m_visibleRows);
  vertical->setRange(0, MaxTopRow());
  QScrollBar* horizontal = horizontalScrollBar();
  const int64_t total = m_rowNumberWidth + m_columns.WidthFrom(0);
  const bool wide = !m_columns.IsEmpty() && total > viewport()->width();
  // The range runs over leaf indexes, so the last leaf can be scrolled to the left edge however
  // wide it is.
  horizontal->setRange(0, wide ? m_columns.LeafCount() - 1 : 0);
  // The range may have clamped the positions.
  m_topRow = vertical->value();
  m_firstColumn = horizontal->value();
}

// The pixel distances passed in are ignored because the bars count rows and columns. The movement
// is found by comparing the bars with m_topRow and m_firstColumn, which still hold the old
// position at this point.
void CGridViewImpl::scrollContentsBy(int, int) {
  const int top = verticalScrollBar()->value();
  const int first = horizontalScrollBar()->value();
  // Going from top row 10 to 12 gives -2, which shifts the picture up by two row heights.
  const int rowsMoved = m_topRow - top;
  const bool columnsMoved = first != m_firstColumn;
  m_topRow = top;
  m_firstColumn = first;
  const int headerHeight = GetHeaderHeight();
  if (!columnsMoved && rowsMoved != 0 && std::abs(rowsMoved) < m_visibleRows) {
    // Rows already on the screen move; only the uncovered ones are painted.
    viewport()->scroll(0, rowsMoved * m_rowHeight,
                       QRect(0, headerHeight, viewport()->width(), viewport()->height() - headerHeight));
  } else if (columnsMoved || rowsMoved != 0) {
    viewport()->update();
  }
}

// Moves the scroll bar and leaves m_topRow alone; a changed value comes back through
// scrollContentsBy, which updates it and repaints.
void CGridViewImpl::SetTopRow(int row) { verticalScrollBar()->setValue(std::clamp(row, 0, MaxTopRow())); }

void CGridViewImpl::resizeEvent(QResizeEvent*) {
  // The last leaf follows the client width.
  if (!m_fitting) FitFreeColumns();
  UpdateScrollBars();
  viewport()->update();
}

// Returns the count that was in force before. The new count is limited to 0 through kMaxRows.
int CGridViewImpl::SetRowCount(int count) {
  const int previous = m_rowCount;
  m_rowCount = std::clamp(count, 0, kMaxRows);
  UpdateMetrics();
  FitFreeColumns();
  UpdateScrollBars();
  if (MaxTopRow() == 0) SetTopRow(0);
  // Cells of rows that are gone cannot stay current.
  const int lastRow = std::max(0, m_rowCount - 1);
  // Going from 100 rows to 40 turns a current row of 75 into 39, and an empty grid gives row 0.
  // CurrentCellChanged is not raised for this.
  m_current.row = std::min(m_current.row, lastRow);
  m_selection.anchor.row = std::min(m_selection.anchor.row, lastRow);
  m_selection.end.row = std::min(m_selection.end.row, lastRow);
  m_lastHitRow = -1;
  viewport()->update();
  return previous;
}

// Accepts the rows in either order and clips them to the screen: rows 3 to 500 with top row 10 and
// 11 visible repaint rows 10 to 20. A range wholly off the screen repaints nothing.
void CGridViewImpl::RedrawRows(int first, int last) {
  if (last < first) std::swap(first, last);
  first = std::max(first, m_topRow);
  last = std::min(last, m_topRow + m_visibleRows - 1);
  if (last < first) return;
  const int top = GetHeaderHeight() + (first - m_topRow) * m_rowHeight;
  viewport()->update(QRect(0, top, viewport()->width(), (last - first + 1) * m_rowHeight));
}

void CGridViewImpl::EnsureCurrentVisible() {
  if (m_current.column < m_firstColumn) {
    horizontalScrollBar()->setValue(m_current.column);
  } else {
    // A column right of the client area is brought in as well, so that
    // arrow keys never move the current cell out of sight.
    int first = m_firstColumn;
    // Gives the right edge the current column would have if the given leaf were the first one
    // drawn. The search below advances until that edge fits, and stops at the current column
    // itself when it is wider than the viewport.
    auto right = [&](int from) {
      int64_t x = m_rowNumberWidth;
      for (int i = from; i <= m_current.column; ++i) x += m_columns.LeafWidth(i);
      return x;
    };
    while (first < m_current.column && right(first) > viewport()->width()) ++first;
    if (first != m_firstColumn) horizontalScrollBar()->setValue(first);
  }
  if (m_current.row < m_topRow) {
    SetTopRow(m_current.row);
  } else if (m_current.row >= m_topRow + m_visibleRows - 1) {
    // With 11 visible rows, current row 25 gives top row 16, so row 25 becomes the tenth and last
    // whole row.
    SetTopRow(m_current.row - m_visibleRows + 2);
  }
}

// --- font, images, view state -----------------------------------------------

void CGridViewImpl::SetFont(const QFont& font) {
  m_font = font;
  QAbstractScrollArea::setFont(font);
  UpdateMetrics();
  FitFreeColumns();
  UpdateScrollBars();
  viewport()->update();
}

bool CGridViewImpl::ShowFontDialog() {
  bool chosen = false;
  const QFont font = QFontDialog::getFont(&chosen, m_font, this, QString(), QFontDialog::ScalableFonts);
  if (chosen) SetFont(font);
  return chosen;
}

void CGridViewImpl::SetImageList(std::vector<QPixmap> images) {
  m_images = std::move(images);
  m_icons.clear();
  // Rebuilt in the same order as m_images, so one image index serves both lists.
  for (const QPixmap& image : m_images) m_icons.emplace_back(image);
  viewport()->update();
}

void CGridViewImpl::SaveViewState(CViewState& state) const {
  // One entry per leaf follows in leaf order, hidden leaves included, because ApplyViewState
  // matches entries by position.
  state.Columns.clear();
  for (int i = 0; i < m_columns.LeafCount(); ++i) {
    CColumnState column;
    // A fitted width is no choice of the user's: 0 has it fitted again.
    column.Width = m_autoFit && !HasUserWidth(i) && m_columns.Leaf(i).IsVisible() ? 0 : m_columns.Leaf(i).Width;
    column.Visible = 1;
    state.Columns.push_back(column);
  }
  state.Font = FontToRecord(m_font);
  state.Printer = m_printer;
}

// Matches saved columns to leaves by index; surplus entries on either side are ignored, and leaves
// without an entry keep their width.
void CGridViewImpl::ApplyViewState(const CViewState& state) {
  const int count = std::min<int>(m_columns.LeafCount(), static_cast<int>(state.Columns.size()));
  for (int i = 0; i < count; ++i) {
    // A column the layout hides stays hidden; a saved width of 0 or less
    // would hide a column for good, so it keeps the layout's width.
    if (m_columns.Leaf(i).IsVisible() && state.Columns[static_cast<size_t>(i)].Width > 0) {
      m_columns.SetLeafWidth(i, state.Columns[static_cast<size_t>(i)].Width);
      // Set before SetFont below, whose fitting pass would otherwise overwrite the restored width.
      m_userWidth[static_cast<size_t>(i)] = true;
    }
  }
  QFont font;
  // A record that RecordToFont refuses leaves the present font in use.
  if (RecordToFont(state.Font, font)) SetFont(font);
  m_printer = state.Printer;
  FitFreeColumns();
  UpdateScrollBars();
  viewport()->update();
}

// --- selection ---------------------------------------------------------------

bool CGridViewImpl::IsSelected(int column, int row) const {
  // An empty grid still has a selection clamped to cell 0, 0, which would count as selected
  // without this test.
  if (m_rowCount == 0 || m_columns.IsEmpty()) return false;
  // The anchor lies right of or below the end after a backward drag, so the corners are put in
  // order first.
  const auto [left, right] = std::minmax(m_selection.anchor.column, m_selection.end.column);
  const auto [top, bottom] = std::minmax(m_selection.anchor.row, m_selection.end.row);
  return column >= left && column <= right && row >= top && row <= bottom;
}

void CGridViewImpl::SetSelection(Selection selection) { ApplySelection(selection, std::nullopt, true); }

// Clamps both corners to the grid, then pulls the current cell into the rectangle they span.
// Without a given cell the old one moves as little as possible: current row 5 and selected rows 8
// to 10 give row 8. Pass notify as false when the caller raises CurrentCellChanged itself, as
// mousePressEvent does.
void CGridViewImpl::ApplySelection(Selection selection, std::optional<Cell> current, bool notify) {
  const int lastColumn = std::max(0, m_columns.LeafCount() - 1);
  const int lastRow = std::max(0, m_rowCount - 1);
  for (Cell* cell : {&selection.anchor, &selection.end}) {
    cell->column = std::clamp(cell->column, 0, lastColumn);
    cell->row = std::clamp(cell->row, 0, lastRow);
  }
  m_selection = selection;
  Cell cell = current.value_or(m_current);
  const auto [left, right] = std::minmax(selection.anchor.column, selection.end.column);
  const auto [top, bottom] = std::minmax(selection.anchor.row, selection.end.row);
  cell.column = std::clamp(cell.column, left, right);
  cell.row = std::clamp(cell.row, top, bottom);
  const bool moved = !(cell == m_current);
  m_current = cell;
  // Raised after both members are stored, so a handler that queries the grid sees the new
  // selection.
  if (moved && notify) RaiseCurrentCellChanged();
  viewport()->update();
}

// Reports the current cell without checking that it changed; mousePressEvent and EndResize call
// this even when it stayed the same.
void CGridViewImpl::RaiseCurrentCellChanged() {
  GridViewCellEventArgs args;
  args.Column = m_current.column;
  args.Row = m_current.row;
  CurrentCellChanged.Fire(static_cast<void*>(this), &args);
}

// --- hit testing -------------------------------------------------------------

int CGridViewImpl::LeafLeft(int leaf) const {
  // A leaf scrolled off to the left has no position and gives -1, which CellRect turns into an
  // empty rectangle.
  if (leaf < m_firstColumn || leaf >= m_columns.LeafCount()) return -1;
  int x = m_rowNumberWidth;
  for (int i = m_firstColumn; i < leaf; ++i) x += m_columns.LeafWidth(i);
  return x;
}

QRect CGridViewImpl::NodeRect(const CGridColumn& node, int rows) const {
  // A group partly scrolled off keeps a rectangle for its remaining leaves; one scrolled off
  // entirely gives an empty one.
  const int first = std::max(node.FirstLeaf, m_firstColumn);
  if (first > node.LastLeaf()) return {};
  int width = 0;
  for (int i = first; i <= node.LastLeaf(); ++i) width += m_columns.LeafWidth(i);
  if (width <= 0) return {};
  // A leaf reaches down to the bottom of the header: with 3 header rows, a leaf at level 1 is two
  // rows high, while a group takes one row.
  const int height = node.IsGroup() ? m_headerRowHeight : (rows - node.Level) * m_headerRowHeight;
  return QRect(LeafLeft(first), node.Level * m_headerRowHeight, width, height);
}

// Gives an empty rectangle for hidden columns and for rows above the top row or past the last. A
// row below the viewport still gets its rectangle, lying outside the client area.
QRect CGridViewImpl::CellRect(int column, int row) const {
  if (row < m_topRow || row >= m_rowCount || m_columns.LeafWidth(column) <= 0) return {};
  const int left = LeafLeft(column);
  if (left < 0) return {};
  return QRect(left, GetHeaderHeight() + (row - m_topRow) * m_rowHeight, m_columns.LeafWidth(column), m_rowHeight);
}

// Walks down from the roots to the node that covers the leaf in the given header row, and tells
// whether the leaf is its right edge. A leaf node above that level also ends the walk, since it
// extends down through the lower rows.
bool CGridViewImpl::EndsNodeAt(int leaf, int level) const {
  const std::vector<CGridColumn>* nodes = &m_columns.Roots();
  while (true) {
    const CGridColumn* owner = nullptr;
    for (const CGridColumn& node : *nodes) {
      if (leaf >= node.FirstLeaf && leaf <= node.LastLeaf()) owner = &node;
    }
    if (!owner) return false;
    if (!owner->IsGroup() || owner->Level >= level) {
      // The leaf is the node's last drawn one.
      for (int i = leaf + 1; i <= owner->LastLeaf(); ++i) {
        // Hidden leaves at the end do not count: in a group over leaves 2 to 4 with leaf 4 hidden,
        // leaf 3 ends the group.
        if (m_columns.LeafWidth(i) > 0) return false;
      }
      return true;
    }
    nodes = &owner->Children;
  }
}

// Maps a viewport point to a part of the grid. Borders are tested before headers, so a point near
// an edge starts a resize instead of selecting a column. A hit among the rows also updates
// m_lastHitRow, which is why this is not const.
CGridViewImpl::HitInfo CGridViewImpl::HitTest(QPoint point) {
  HitInfo hit;
  if (m_columns.IsEmpty() || point.x() < 0 || point.y() < 0) return hit;
  const int headerHeight = GetHeaderHeight();
  if (point.y() < headerHeight) {
    if (point.x() < m_rowNumberWidth) {
      hit.code = kHitCorner;
      return hit;
    }
    const int level = point.y() / m_headerRowHeight;
    int x = m_rowNumberWidth;
    for (int i = m_firstColumn; i < m_columns.LeafCount(); ++i) {
      const int width = m_columns.LeafWidth(i);
      // A hidden leaf offers no border, so the edge it shares with its neighbour resizes the shown
      // leaf on the left.
      if (width <= 0) continue;
      x += width;
      // Inside a group's row only the group's own edges are borders.
      if (std::abs(point.x() - x) <= kBorderZone && EndsNodeAt(i, level)) {
        hit.code = kHitBorder;
        hit.column = hit.lastColumn = i;
        return hit;
      }
    }
    const std::vector<CGridColumn>* nodes = &m_columns.Roots();
    for (size_t k = 0; k < nodes->size(); ++k) {
      const CGridColumn& node = (*nodes)[k];
      const QRect rect = NodeRect(node, m_columns.HeaderRows());
      if (rect.isEmpty() || point.x() < rect.left() || point.x() > rect.right()) continue;
      if (node.IsGroup() && level > node.Level) {
        nodes = &node.Children;
        // The loop's increment wraps this to 0, so the search starts again at the first child.
        k = static_cast<size_t>(-1);
        continue;
      }
      hit.code = kHitHeader;
      hit.column = node.FirstLeaf;
      hit.lastColumn = node.LastLeaf();
      return hit;
    }
    return hit;
  }
  int row = m_topRow + (point.y() - headerHeight) / m_rowHeight;
  if (row >= m_rowCount) {
    // Below the last row: the row of the previous hit.
    if (m_lastHitRow < 0 || m_lastHitRow >= m_rowCount) return hit;
    row = m_lastHitRow;
  }
  // Stored before the columns are looked at, so a hit on a row number or right of the last column
  // counts as well.
  m_lastHitRow = row;
  hit.row = row;
  if (point.x() < m_rowNumberWidth) {
    hit.code = kHitRowNumber;
    return hit;
  }
  int x = m_rowNumberWidth;
  for (int i = m_firstColumn; i < m_columns.LeafCount(); ++i) {
    const int width = m_columns.LeafWidth(i);
    if (width <= 0) continue;
    if (point.x() < x + width) {
      hit.code = kHitCell;
      hit.column = hit.lastColumn = i;
      return hit;
    }
    x += width;
  }
  // Right of the last column there is no row hit either, so a row drag that strays there leaves
  // the selection alone.
  hit.row = -1;
  return hit;
}

// --- mouse -------------------------------------------------------------------

void CGridViewImpl::FillMouseArgs(GridViewCellMouseEventArgs& args, int column, int row,
                                  const QMouseEvent* event) const {
  args.Column = column;
  args.Row = row;
  args.Buttons = static_cast<uint32_t>(event->buttons().toInt());
  args.Modifiers = static_cast<uint32_t>(event->modifiers().toInt());
  args.X = event->position().toPoint().x();
  args.Y = event->position().toPoint().y();
}

// Selects according to the part that was hit, then raises MouseDown and CurrentCellChanged in that
// order. The selection is applied without notification so that the second event comes once, after
// the first. Presses on empty space raise both events too.
void CGridViewImpl::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (m_resizing) {
    // A right press cancels the resize; the left release ends it.
    if (event->button() == Qt::RightButton) EndResize(false);
    return;
  }
  if (event->button() != Qt::LeftButton || m_columns.IsEmpty()) return;
  const QPoint point = event->position().toPoint();
  const HitInfo hit = HitTest(point);
  const bool rows = m_rowCount > 0;
  switch (hit.code) {
    case kHitCell:
      if (rows) ApplySelection({{hit.column, hit.row}, {hit.column, hit.row}}, Cell{hit.column, hit.row}, false);
      break;
    case kHitBorder:
      m_resizing = true;
      m_resizeColumn = hit.column;
      m_resizeLeft = LeafLeft(hit.column);
      // Gives UpdateResizeLine a valid previous position to repaint.
      m_resizeLineX = m_resizeLeft;
      UpdateResizeLine(point.x());
      // Mouse down and current cell changed follow when the resize ends.
      return;
    case kHitRowNumber:
      // No current cell is passed, so the old one keeps its column and only moves into this row.
      if (rows) ApplySelection({{0, hit.row}, {m_columns.LeafCount() - 1, hit.row}}, std::nullopt, false);
      m_pressedRow = hit.row;
      break;
    case kHitHeader:
      if (rows) ApplySelection({{hit.column, 0}, {hit.lastColumn, m_rowCount - 1}}, std::nullopt, false);
      break;
    case kHitCorner:
      if (rows) ApplySelection({{0, 0}, {m_columns.LeafCount() - 1, m_rowCount - 1}}, std::nullopt, false);
      break;
    default:
      break;
  }
  // With no rows there is nothing to extend, so no drag starts and the release makes no click.
  if (rows && hit.code != kHitNothing) {
    m_tracking = true;
    m_trackCode = hit.code;
    m_pressedOver = hit.code == kHitCell;
  }
  GridViewCellMouseEventArgs args;
  FillMouseArgs(args, m_current.column, m_current.row, event);
  MouseDown.Fire(static_cast<void*>(this), &args);
  RaiseCurrentCellChanged();
  viewport()->update();
}

// Moves the end of the selection while the anchor from the press stays put. What was pressed
// decides how: cells extend freely, row numbers by whole rows and headers by whole columns.
void CGridViewImpl::ExtendTracking(const HitInfo& hit) {
  const Cell anchor = m_selection.anchor;
  switch (m_trackCode) {
    case kHitCell:
      // The current cell stays where the press was during a cell drag, because the anchor is
      // always part of the selection; this is therefore true only over the pressed cell.
      m_pressedOver = hit.code == kHitCell && Cell{hit.column, hit.row} == m_current;
      if (hit.code == kHitCell) ApplySelection({anchor, {hit.column, hit.row}}, std::nullopt, true);
      break;
    case kHitRowNumber:
      m_pressedRow = hit.code == kHitRowNumber ? hit.row : -1;
      // Tests the row and not the code, so a row drag goes on when the pointer wanders over the
      // cells.
      if (hit.row >= 0) ApplySelection({anchor, {m_columns.LeafCount() - 1, hit.row}}, std::nullopt, true);
      break;
    case kHitHeader:
      if (hit.code == kHitCell || hit.code == kHitHeader) {
        // Takes the far edge of a group: with the anchor at leaf 2, a group over leaves 4 to 6
        // extends to 6, and one over 0 to 1 extends to 0.
        const int column = hit.column < anchor.column ? hit.column : hit.lastColumn;
        ApplySelection({anchor, {column, m_rowCount - 1}}, std::nullopt, true);
      }
      break;
    default:
      break;
  }
}

void CGridViewImpl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (m_resizing) {
    UpdateResizeLine(point.x());
    return;
  }
  const HitInfo hit = HitTest(point);
  // During a drag the cursor keeps its shape even when it crosses a border.
  if (!m_tracking) viewport()->setCursor(hit.code == kHitBorder ? Qt::SplitHCursor : Qt::ArrowCursor);
  const CGridColumn* hot = nullptr;
  if (hit.code == kHitHeader) {
    // The node whose leaves are exactly the hit's range.
    std::function<const CGridColumn*(const std::vector<CGridColumn>&)> find =
        [&](const std::vector<CGridColumn>& nodes) -> const CGridColumn* {
      for (const CGridColumn& node : nodes) {
        // A group with a single leaf covers the same range as its child, so the header row under
        // the pointer decides between them.
        if (node.FirstLeaf == hit.column && node.LastLeaf() == hit.lastColumn &&
            (!node.IsGroup() || point.y() / m_headerRowHeight == node.Level)) {
          return &node;
        }
        if (node.IsGroup() && hit.column >= node.FirstLeaf && hit.lastColumn <= node.LastLeaf()) {
          if (const CGridColumn* inner = find(node.Children)) return inner;
        }
      }
      return nullptr;
    };
    hot = find(m_columns.Roots());
  }
  if (hot != m_hotHeader) {
    m_hotHeader = hot;
    viewport()->update(QRect(0, 0, viewport()->width(), GetHeaderHeight()));
  }
  if (hit.code == kHitCell) {
    GridViewCellMouseEventArgs args;
    FillMouseArgs(args, hit.column, hit.row, event);
    CellMouseMove.Fire(static_cast<void*>(this), &args);
  }
  if (m_tracking) {
    ExtendTracking(hit);
    viewport()->update();
  }
}

// Raises CellMouseUp, CellClick and MouseUp in that order. The first two name the cell under the
// pointer, the last one the current cell.
void CGridViewImpl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (m_resizing) {
    EndResize(true);
    return;
  }
  const QPoint point = event->position().toPoint();
  const HitInfo hit = HitTest(point);
  if (hit.code == kHitCell) {
    GridViewCellMouseEventArgs args;
    FillMouseArgs(args, hit.column, hit.row, event);
    CellMouseUp.Fire(static_cast<void*>(this), &args);
  }
  // Remembered because the flag is cleared before the click is decided.
  const bool wasTracking = m_tracking;
  m_tracking = false;
  m_pressedOver = false;
  m_pressedRow = -1;
  viewport()->update();
  // Only a press that started here makes a click, so the release that ends
  // a double click raises none.
  if (wasTracking && hit.code == kHitCell && CellRect(hit.column, hit.row).contains(point)) {
    GridViewCellMouseEventArgs args;
    FillMouseArgs(args, hit.column, hit.row, event);
    CellClick.Fire(static_cast<void*>(this), &args);
  }
  GridViewCellMouseEventArgs args;
  FillMouseArgs(args, m_current.column, m_current.row, event);
  MouseUp.Fire(static_cast<void*>(this), &args);
}

void CGridViewImpl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Not passed to the base: it would treat the second click as a press.
  // The press before it started tracking; the release that follows must not
  // make a second click.
  m_tracking = false;
  m_pressedOver = false;
  m_pressedRow = -1;
  viewport()->update();
  const HitInfo hit = HitTest(event->position().toPoint());
  if (hit.code == kHitBorder && event->button() == Qt::LeftButton) {
    FitColumn(hit.column);
    return;
  }
  if (hit.code != kHitCell) return;
  GridViewCellMouseEventArgs args;
  FillMouseArgs(args, hit.column, hit.row, event);
  CellDoubleClick.Fire(static_cast<void*>(this), &args);
}

void CGridViewImpl::wheelEvent(QWheelEvent* event) {
  // Fine-grained wheels send less than the 120 units of one notch, so the rest is carried over:
  // two turns of 60 scroll nothing and then one row. Division rounds toward zero, which makes both
  // directions behave alike.
  m_wheelRemainder += event->angleDelta().y();
  const int notches = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
  m_wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
  // Away from the user (positive) moves up.
  if (notches != 0) SetTopRow(m_topRow - notches);
  event->accept();
}

void CGridViewImpl::UpdateResizeLine(int x) {
  const int previous = m_resizeLineX;
  // The line stops at kMinDragWidth from the column's left edge, so a drag cannot shrink a column
  // to nothing.
  m_resizeLineX = std::max(x, m_resizeLeft + kMinDragWidth);
  viewport()->update(QRect(previous - 1, 0, 3, viewport()->height()));
  viewport()->update(QRect(m_resizeLineX - 1, 0, 3, viewport()->height()));
}

// Finishes a resize and, if asked, applies the width. The MouseDown and CurrentCellChanged held
// back at the press are raised in either case, so a cancelled resize reports them too. Does
// nothing when no resize is under way.
void CGridViewImpl::EndResize(bool apply) {
  if (!m_resizing) return;
  // Cleared first, so that a handler of the events below which ends up here again returns at once.
  m_resizing = false;
  // A line left on the old edge changes nothing, and the column stays free for fitting.
  if (apply && m_resizeLineX != m_resizeLeft + m_columns.LeafWidth(m_resizeColumn)) {
    m_columns.SetLeafWidth(m_resizeColumn, m_resizeLineX - m_resizeLeft);
    m_userWidth[static_cast<size_t>(m_resizeColumn)] = true;
    // The last leaf gives back or takes up what the drag changed.
    FitFreeColumns();
  }
  m_resizeColumn = -1;
  UpdateScrollBars();
  viewport()->update();
  GridViewCellMouseEventArgs args;
  args.Column = m_current.column;
  args.Row = m_current.row;
  args.X = m_resizeLineX;
  MouseDown.Fire(static_cast<void*>(this), &args);
  RaiseCurrentCellChanged();
}

// --- keyboard, focus, style ---------------------------------------------------

void CGridViewImpl::keyPressEvent(QKeyEvent* event) {
  // Keys are swallowed during a resize, since moving the current cell would scroll the columns
  // under the line; Escape cancels it.
  if (m_resizing) {
    if (event->key() == Qt::Key_Escape) EndResize(false);
    return;
  }
  if (m_columns.IsEmpty() || m_rowCount == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  Cell target = m_current;
  // Moves by whole rows: 11 visible rows give a page of 10, and a tiny viewport still moves by
  // one.
  const int page = std::max(1, m_visibleRows - 1);
  int scroll = 0;
  // Skips hidden columns and leaves the target alone when no shown column lies in that direction.
  auto step = [&](int direction) {
    for (int i = target.column + direction; i >= 0 && i < m_columns.LeafCount(); i += direction) {
      if (m_columns.LeafWidth(i) > 0) {
        target.column = i;
        return;
      }
    }
  };
  switch (event->key()) {
    case Qt::Key_Home: target.row = 0; break;
    case Qt::Key_End: target.row = m_rowCount - 1; break;
    case Qt::Key_PageUp: target.row -= page; scroll = -page; break;
    case Qt::Key_PageDown: target.row += page; scroll = page; break;
    case Qt::Key_Up: target.row -= 1; scroll = -1; break;
    case Qt::Key_Down: target.row += 1; scroll = 1; break;
    case Qt::Key_Left: step(-1); break;
    case Qt::Key_Right: step(1); break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  // The steps above may overshoot either end, such as PageUp from row 3; this brings them back to
  // the first or last row.
  target.row = std::clamp(target.row, 0, m_rowCount - 1);
  // With Control the view scrolls by as much as the cell moves, so the cell keeps its place on the
  // screen until an end is reached. Home and End leave scroll at 0 and are not affected.
  if ((event->modifiers() & Qt::ControlModifier) && scroll != 0) SetTopRow(m_topRow + scroll);
  if (event->modifiers() & Qt::ShiftModifier) {
    // Shift keeps the anchor and makes the moving corner the current cell, so the next key
    // continues from there.
    ApplySelection({m_selection.anchor, target}, target, true);
  } else {
    ApplySelection({target, target}, target, true);
  }
  EnsureCurrentVisible();
  event->accept();
}

void CGridViewImpl::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void CGridViewImpl::focusOutEvent(QFocusEvent* event) {
  // Without the focus the mouse is no longer ours.
  EndResize(false);
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void CGridViewImpl::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      // The colours are copies taken from the palette and would stay old without this.
      UpdateColors();
      viewport()->update();
      break;
    case QEvent::EnabledChange:
      viewport()->update();
      break;
    default:
      break;
  }
  QAbstractScrollArea::changeEvent(event);
}

bool CGridViewImpl::viewportEvent(QEvent* event) {
  // No further move arrives once the pointer is outside, so the highlight has to be dropped here.
  if (event->type() == QEvent::Leave && m_hotHeader) {
    m_hotHeader = nullptr;
    viewport()->update(QRect(0, 0, viewport()->width(), GetHeaderHeight()));
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Without a handler the arguments keep their defaults, an empty text and no image, and the result
// is false. Both painting and fitting can rely on that.
bool CGridViewImpl::RequestCellValue(GridViewCellValueEventArgs& args) {
  return CellValueNeeded ? CellValueNeeded(static_cast<void*>(this), &args) : false;
}
