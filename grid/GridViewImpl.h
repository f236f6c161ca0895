#pragma once
// CGridViewImpl: the grid view control. A scroll area that paints a grouped
// column header and rows whose cell values it asks of its owner, one cell at
// a time, while painting. Rows are never stored: the owner sets a row count
// and answers the value request; row positions and column positions come
// from arithmetic, so nothing grows with the number of rows.
//
//   CGridViewImpl grid(parent);
//   grid.CellValueNeeded = MakeDelegate(this, &CMainFrame::OnCellValue);
//   grid.CellClick.Add(MakeDelegate(this, &CMainFrame::OnCellClick));
//   grid.LoadLayout(217);          // "GridView\\Header" of layout 217
//   grid.SetRowCount(jobs.GetCount());
//
// Failure: a layout that is missing or unreadable leaves the grid without
// columns: only the header background is drawn and presses are ignored.
// A value request without a handler leaves the cells empty.
//
// With SetAutoFit(true) a column that has no width of the user's (none
// saved, none dragged) is sized to its header and the values of the visible
// rows, at most kMaxFitWidth; the last shown leaf then takes what is left of
// the client width. A double click on a column border fits that column and
// keeps the width as the user's. SaveViewState writes 0 for a fitted
// column, so that it is fitted again the next time.
// Thread safety: the grid belongs to the interface thread; its events are
// raised there, value requests synchronously during painting.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "grid/GridColumns.h"
#include "grid/GridViewEventArgs.h"
#include "net/DelegateList.h"
#include "records/LayoutFont.h"
#include "records/LayoutPrint.h"
#include "records/ViewState.h"

class CIstreamOnXml;
class QPainter;

class CGridViewImpl : public QAbstractScrollArea {
 public:
  // Hit-test codes.
  static constexpr int kHitNothing = 0;
  static constexpr int kHitCell = 1;
  static constexpr int kHitBorder = 4;
  static constexpr int kHitRowNumber = 10;
  static constexpr int kHitHeader = 12;
  static constexpr int kHitCorner = 13;
  // Half the width of the zone around a column's right edge that resizes it.
  static constexpr int kBorderZone = 3;
  // The narrowest a column can be dragged, so that its border stays reachable.
  static constexpr int kMinDragWidth = 2 * kBorderZone;
  // The dialog-frame metric from which cell padding and row heights derive.
  static constexpr int kDialogFrame = 3;
  // Row numbers stay far enough from INT_MAX for top row + visible rows.
  static constexpr int kMaxRows = 0x3FFFFFFF;
  // The context-menu command that opens the font dialog.
  static constexpr int kFontCommand = 32786;
  // The widest a fitted column grows, so that one long value cannot push
  // every other column out of sight.
  static constexpr int kMaxFitWidth = 320;

  struct Cell {
    int column = 0;
    int row = 0;
    bool operator==(const Cell&) const = default;
  };
  // Anchor corner first; not normalised.
  struct Selection {
    Cell anchor;
    Cell end;
  };
  struct HitInfo {
    int code = kHitNothing;
    int column = -1;     // leaf; for a header the first leaf of its range
    int lastColumn = -1; // a header's last leaf
    int row = -1;
  };

  explicit CGridViewImpl(QWidget* parent = nullptr);
  ~CGridViewImpl() override;
  CGridViewImpl(const CGridViewImpl&) = delete;
  CGridViewImpl& operator=(const CGridViewImpl&) = delete;

  // Reads the column tree of layout resource id, then its print layout.
  // Returns whether the header could be read; on false the grid has no
  // columns.
  bool LoadLayout(uint32_t id);
  // The same from the text of a layout document.
  bool LoadLayoutText(std::string_view utf8);

  // Returns the previous count; the count is cut to [0, kMaxRows].
  int SetRowCount(int count);
  int GetRowCount() const { return m_rowCount; }
  void RedrawRows(int first, int last);

  // The grid copies the font; the header uses the same.
  void SetFont(const QFont& font);
  const QFont& GetFont() const { return m_font; }
  // The font dialog of the context-menu command; true when a font was chosen.
  bool ShowFontDialog();
  // Images for text and button cells; an empty list means none.
  void SetImageList(std::vector<QPixmap> images);

  void SaveViewState(CViewState& state) const;
  void ApplyViewState(const CViewState& state);

  // Columns without a width of the user's follow their content (default off).
  void SetAutoFit(bool on);
  bool IsAutoFit() const { return m_autoFit; }
  // The width that shows the leaf's header and the values of the visible
  // rows whole, cut to [kMinDragWidth, kMaxFitWidth].
  int FittedWidth(int leaf);
  // Gives the leaf its fitted width and keeps it as the user's.
  void FitColumn(int leaf);
  // Whether the leaf's width is the user's (saved, dragged or fitted by a
  // double click) rather than following its content.
  bool HasUserWidth(int leaf) const;

  const CGridColumns& GetColumns() const { return m_columns; }
  const std::optional<CLayoutPrint>& GetPrintLayout() const { return m_printLayout; }
  int GetHeaderRowHeight() const { return m_headerRowHeight; }
  int GetHeaderHeight() const { return m_headerRowHeight * m_columns.HeaderRows(); }
  int GetRowHeight() const { return m_rowHeight; }
  int GetRowNumberWidth() const { return m_rowNumberWidth; }
  int GetTopRow() const { return m_topRow; }
  void SetTopRow(int row);
  int GetFirstVisibleColumn() const { return m_firstColumn; }
  // Rows that fit into the client area, the last possibly in part.
  int GetVisibleRows() const { return m_visibleRows; }
  Cell GetCurrentCell() const { return m_current; }
  Selection GetSelection() const { return m_selection; }
  bool IsSelected(int column, int row) const;
  // Clamps to the leaves and rows, moves the current cell into it (raising
  // current cell changed when it moved) and repaints.
  void SetSelection(Selection selection);
  // Viewport coordinates.
  HitInfo HitTest(QPoint point);
  // The viewport rectangle of a data cell (empty when not shown).
  QRect CellRect(int column, int row) const;
  QColor GetSelectionColor() const { return m_selectionColor; }

  // Events, raised on the interface thread with the grid as sender.
  GridViewCellValueEventHandler CellValueNeeded;
  CDelegateList<GridViewCellMouseEventHandler> CellDoubleClick;
  CDelegateList<GridViewCellMouseEventHandler> MouseDown;
  CDelegateList<GridViewCellMouseEventHandler> MouseUp;
  CDelegateList<GridViewCellMouseEventHandler> CellMouseMove;
  CDelegateList<GridViewCellMouseEventHandler> CellMouseUp;
  CDelegateList<GridViewCellMouseEventHandler> CellClick;
  CDelegateList<GridViewCellEventHandler> CurrentCellChanged;

 protected:
  // Fills one cell's value; the default asks the owner's handler.
  virtual bool RequestCellValue(GridViewCellValueEventArgs& args);
  // Called after the columns changed (a layout was loaded).
  virtual void OnColumnsChanged() {}

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // open selects a root path of the layout document in a stream.
  bool LoadLayoutFrom(const std::function<bool(CIstreamOnXml&, const char16_t*)>& open);
  void UpdateMetrics();
  void UpdateColors();
  void UpdateScrollBars();
  int MaxTopRow() const;
  void EnsureCurrentVisible();
  void SetCurrent(Cell cell, bool notify);
  void ApplySelection(Selection selection, std::optional<Cell> current, bool notify);
  void RaiseCurrentCellChanged();
  void FillMouseArgs(GridViewCellMouseEventArgs& args, int column, int row, const QMouseEvent* event) const;
  int LeafLeft(int leaf) const;
  // Whether leaf is the last drawn leaf of the header node covering it in
  // header row level.
  bool EndsNodeAt(int leaf, int level) const;  // viewport x, or -1 when scrolled off
  void ExtendTracking(const HitInfo& hit);
  void EndResize(bool apply);
  void UpdateResizeLine(int x);
  // Sizes every leaf without a width of the user's (GridViewFit.cpp).
  void FitFreeColumns();

  // Painting (GridViewPaint.cpp).
  void PaintHeader(QPainter& painter, const QRect& area);
  void PaintHeaderNode(QPainter& painter, const CGridColumn& node, int rows, const QRect& area);
  void PaintHeaderCell(QPainter& painter, const QRect& rect, const QString& text, bool hot);
  void PaintRow(QPainter& painter, int row, int width);
  void PaintCell(QPainter& painter, const CGridColumn& column, int leaf, int row, const QRect& rect);
  QRect NodeRect(const CGridColumn& node, int rows) const;

  CGridColumns m_columns;
  std::optional<CLayoutPrint> m_printLayout;
  CPrinterSetup m_printer;
  QFont m_font;
  std::vector<QPixmap> m_images;
  std::vector<QIcon> m_icons;
  QImage m_rowImage;

  int m_rowCount = 0;
  int m_topRow = 0;
  int m_firstColumn = 0;
  int m_visibleRows = 1;
  int m_rowHeight = 0;
  int m_headerRowHeight = 0;
  int m_rowNumberWidth = 0;
  Cell m_current;
  Selection m_selection;
  int m_lastHitRow = -1;

  bool m_tracking = false;
  int m_trackCode = kHitNothing;
  bool m_resizing = false;
  int m_resizeColumn = -1;
  int m_resizeLeft = 0;
  int m_resizeLineX = 0;
  const CGridColumn* m_hotHeader = nullptr;
  int m_wheelRemainder = 0;
  bool m_pressedOver = false;  // the held left button is over the current cell
  int m_pressedRow = -1;       // row-number cell shown pressed while tracking
  bool m_autoFit = false;
  bool m_fitting = false;      // a fit is running: its own resizes refit nothing
  std::vector<bool> m_userWidth;  // per leaf

  QColor m_windowColor;
  QColor m_textColor;
  QColor m_buttonFace;
  QColor m_greyText;
  QColor m_lightColor;
  QColor m_selectionColor;
};
