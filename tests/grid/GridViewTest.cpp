// Geometry and behaviour of the grid control: hidden columns, grouped
// headers, hit codes, scrolling, mouse, keyboard, images, colours, the
// resize loop and the view state.
#include <filesystem>

#include <QFontDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QObject>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "grid/GridFont.h"
#include "grid/GridViewImpl.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "settings/Settings.h"
#include "tests/grid/GridTestMain.h"
#include "tests/grid/GridTestSupport.h"

using gridtest::EventRecorder;
using gridtest::ValueRecorder;
using Cell = CGridViewImpl::Cell;

namespace {

// Leaves: 0 "A" 60, 1 hidden, 2 "B" 50 and 3 "C" 40 under group "G", 4 "D" 70.
const char kLayout[] = R"(<GridView><Header><Childrens>
  <Children><HeaderText>A</HeaderText><Width>60</Width></Children>
  <Children><HeaderText>hidden</HeaderText><Width>0</Width></Children>
  <Children><HeaderText>G</HeaderText><Childrens>
    <Children><HeaderText>B</HeaderText><Width>50</Width></Children>
    <Children><HeaderText>C</HeaderText><Width>40</Width></Children>
  </Childrens></Children>
  <Children><HeaderText>D</HeaderText><Width>70</Width></Children>
</Childrens></Header></GridView>)";

struct ShownGrid {
  explicit ShownGrid(int width = 400, int height = 300) {
    grid.resize(width, height);
    grid.LoadLayoutText(kLayout);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
  }
  QWidget* View() { return grid.viewport(); }
  // Needs the row count set first: without rows CellRect is empty and its centre lies in no cell.
  QPoint CellPoint(int column, int row) { return grid.CellRect(column, row).center(); }
  CGridViewImpl grid;
};

// Visible is 1 even for the leaf that the layout hides with width 0, so a saved state never asks
// for hiding here.
CColumnState ColumnState(int width) {
  CColumnState state;
  state.Width = width;
  state.Visible = 1;
  return state;
}

// QRect's bottom and right are the last pixels inside, hence <= in both loops. The comparison
// includes alpha, so the image should be opaque, and rect must lie within it.
int CountColour(const QImage& image, const QRect& rect, QRgb colour) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) count += image.pixel(x, y) == colour ? 1 : 0;
  }
  return count;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. Each test builds its own grid, so no widths, fonts or selections carry
// over from one to the next.
class GridViewTest : public QObject {
  Q_OBJECT
 private slots:
  void HiddenLeafIsNeitherDrawnNorHit() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    ValueRecorder values(grid);
    grid.SetRowCount(5);
    grid.viewport()->grab();
    // Shows that painting asked for something; without it the next check would also pass if
    // nothing had been painted.
    QVERIFY(!values.columns.empty());
    QVERIFY(!values.columns.count(1));
    // QRect's right is the last pixel inside, so + 1 is the next free one: B starts straight after
    // A and the hidden leaf takes no pixel.
    QCOMPARE(grid.CellRect(2, 0).left(), grid.CellRect(0, 0).right() + 1);
    QVERIFY(grid.CellRect(1, 0).isEmpty());
    // Sweeps every x at two heights, just inside the second header row and just inside the first
    // data row. The hidden leaf has both its edges at A's right border, so that pixel must be
    // credited to A and not to leaf 1.
    for (int x = 0; x < grid.viewport()->width(); ++x) {
      for (int y : {grid.GetHeaderRowHeight() + 2, grid.GetHeaderHeight() + 2}) {
        QVERIFY2(grid.HitTest(QPoint(x, y)).column != 1, qPrintable(QString::number(x)));
      }
    }
  }

  void HitCodesFollowTheHeaderTree() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    grid.SetRowCount(3);
    const int top = grid.GetHeaderRowHeight() / 2;
    // The middle of the second header row: with rows 20 high, top is 10 and this is 30.
    const int second = grid.GetHeaderRowHeight() * 3 / 2;
    const int b = grid.CellRect(2, 0).center().x();
    const int a = grid.CellRect(0, 0).center().x();
    // column and lastColumn are the first and last leaf under the point, so the header of G gives
    // 2 and 3. The edge between B and C is a border only at the lower height, because in the upper
    // row G covers both leaves.
    struct Case {
      QPoint point;
      int code, column, lastColumn, row;
    } cases[] = {
        {{2, top}, CGridViewImpl::kHitCorner, -1, -1, -1},
        {{b, top}, CGridViewImpl::kHitHeader, 2, 3, -1},      // the group, one row high
        {{b, second}, CGridViewImpl::kHitHeader, 2, 2, -1},   // its child below it
        {{a, second}, CGridViewImpl::kHitHeader, 0, 0, -1},   // a leaf spans both rows
        {{grid.CellRect(0, 0).right() + 1, second}, CGridViewImpl::kHitBorder, 0, 0, -1},
        {{grid.CellRect(2, 0).right() + 1, second}, CGridViewImpl::kHitBorder, 2, 2, -1},
        {{grid.CellRect(2, 0).right() + 1, top}, CGridViewImpl::kHitHeader, 2, 3, -1},  // inside the group's row
        {{grid.CellRect(3, 0).right() + 1, top}, CGridViewImpl::kHitBorder, 3, 3, -1},  // the group's own edge
        {shown.CellPoint(3, 1), CGridViewImpl::kHitCell, 3, 3, 1},
        {{2, shown.CellPoint(0, 2).y()}, CGridViewImpl::kHitRowNumber, -1, -1, 2},
        {{a, grid.viewport()->height() - 2}, CGridViewImpl::kHitCell, 0, 0, 2},  // below the rows: last hit row
        {{grid.viewport()->width() - 2, shown.CellPoint(0, 0).y()}, CGridViewImpl::kHitNothing, -1, -1, -1},
    };
    for (const Case& c : cases) {
      const auto hit = grid.HitTest(c.point);
      QCOMPARE(hit.code, c.code);
      QCOMPARE(hit.column, c.column);
      // lastColumn and row are compared only for the codes that use them; in the other cases the
      // table's values are fillers.
      if (c.code == CGridViewImpl::kHitHeader) QCOMPARE(hit.lastColumn, c.lastColumn);
      if (c.code == CGridViewImpl::kHitCell || c.code == CGridViewImpl::kHitRowNumber) QCOMPARE(hit.row, c.row);
    }
  }

  void RowCountThatFitsScrollsBackToTop() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    grid.SetRowCount(1000);
    QScrollBar* bar = grid.verticalScrollBar();
    // GetVisibleRows counts the row cut off at the bottom edge, hence the + 1. With 15 visible
    // rows the maximum is 986, which shows rows 986 to 999, the 14 that fit whole.
    QCOMPARE(bar->maximum(), 1000 - grid.GetVisibleRows() + 1);
    QCOMPARE(bar->pageStep(), grid.GetVisibleRows());
    // A top row past the end is clamped to the scroll bar's maximum.
    grid.SetTopRow(5000);
    QCOMPARE(grid.GetTopRow(), bar->maximum());
    // SetRowCount returns the previous count. The new count is the number of rows that fit whole,
    // so the old top row would leave the view blank and has to go back to 0.
    QCOMPARE(grid.SetRowCount(grid.GetVisibleRows() - 1), 1000);
    QCOMPARE(grid.GetTopRow(), 0);
    QCOMPARE(bar->maximum(), 0);
  }

  void RowCountBound_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("kept");
    QTest::newRow("at the bound") << CGridViewImpl::kMaxRows << CGridViewImpl::kMaxRows;
    // The largest int is cut to kMaxRows, and a negative count becomes 0.
    QTest::newRow("over the bound") << 2147483647 << CGridViewImpl::kMaxRows;
    QTest::newRow("negative") << -3 << 0;
  }
  void RowCountBound() {
    QFETCH(int, count);
    QFETCH(int, kept);
    ShownGrid shown;
    ValueRecorder values(shown.grid);
    shown.grid.SetRowCount(count);
    QCOMPARE(shown.grid.GetRowCount(), kept);
    // The extreme top row comes first, then End moves to the last row. The paint must then reach
    // row kept - 1, so the row arithmetic has to hold at the upper bound too.
    shown.grid.SetTopRow(2147483647);
    QTest::keyClick(&shown.grid, Qt::Key_End);
    shown.grid.viewport()->grab();
    // With no rows the set is empty, and rbegin of an empty set must not be dereferenced.
    if (kept > 0) QCOMPARE(*values.rows.rbegin(), kept - 1);
  }

  void OnlyVisibleRowsArePaintedAndScrollingPaintsTheNewOnes() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    ValueRecorder values(grid);
    grid.SetRowCount(1000000);
    grid.SetTopRow(500000);
    // Lets the paints already queued run before the reset, so that only the repaint below is
    // counted.
    QCoreApplication::processEvents();
    values.Reset();
    // repaint paints at once, while SetTopRow below only leads to a paint that arrives through the
    // event loop, so that one needs processEvents.
    grid.viewport()->repaint();
    QCOMPARE(*values.rows.begin(), 500000);
    QVERIFY(*values.rows.rbegin() < 500000 + grid.GetVisibleRows());
    values.Reset();
    grid.SetTopRow(500001);
    QCoreApplication::processEvents();
    // The rows already on the screen were moved, not asked for again.
    QVERIFY(!values.rows.empty());
    // With 15 visible rows the lowest row asked for may be 500013, which leaves only the strip at
    // the bottom. A full repaint would start at 500001 and fail here.
    QVERIFY(*values.rows.begin() >= 500000 + grid.GetVisibleRows() - 2);
  }

  // Press and release in different cells still make one click, and it is reported for the cell of
  // the release. The down event keeps the cell of the press.
  void ClickEndingInAnotherCellClicksThatCell() {
    ShownGrid shown;
    EventRecorder events(shown.grid);
    shown.grid.SetRowCount(10);
    gridtest::Press(shown.View(), shown.CellPoint(0, 1));
    gridtest::DragTo(shown.View(), shown.CellPoint(3, 3));
    gridtest::Release(shown.View(), shown.CellPoint(3, 3));
    QCOMPARE(events.Of("click"), (std::vector<gridtest::CellEvent>{{"click", 3, 3}}));
    QCOMPARE(events.Of("down").size(), size_t{1});
    QCOMPARE(events.Of("down")[0].column, 0);
    QCOMPARE(events.Of("up").size(), size_t{1});
    // The drag extended the selection; the current cell stayed at the press.
    QCOMPARE(shown.grid.GetCurrentCell(), (Cell{0, 1}));
    // The selection is the rectangle from (0, 1) to (3, 3): column 2, row 2 lies inside, and
    // column 4 is just outside.
    QVERIFY(shown.grid.IsSelected(2, 2));
    QVERIFY(!shown.grid.IsSelected(4, 2));
  }

  void DoubleClickRaisesNoSecondClick() {
    ShownGrid shown;
    EventRecorder events(shown.grid);
    shown.grid.SetRowCount(10);
    const QPoint point = shown.CellPoint(2, 4);
    gridtest::Press(shown.View(), point);
    gridtest::Release(shown.View(), point);
    // The second press arrives twice, as a plain press and then as a double click, before its
    // release. That release must not count as another click, so one click and one double click
    // remain.
    gridtest::Press(shown.View(), point);
    gridtest::SendMouse(shown.View(), QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton);
    gridtest::Release(shown.View(), point);
    QCOMPARE(events.Of("click").size(), size_t{1});
    QCOMPARE(events.Of("double"), (std::vector<gridtest::CellEvent>{{"double", 2, 4}}));
  }

  // Cells are written as column, row. With five leaves and ten rows the last cell is (4, 9), so a
  // row number selects columns 0 to 4 and a header selects rows 0 to 9 of the leaves under it.
  void PressesSelectRowsColumnsOrAll_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<Cell>("anchor");
    QTest::addColumn<Cell>("end");
    QTest::newRow("row number") << "row" << Cell{0, 3} << Cell{4, 3};
    QTest::newRow("group header") << "group" << Cell{2, 0} << Cell{3, 9};
    QTest::newRow("leaf header") << "leaf" << Cell{4, 0} << Cell{4, 9};
    QTest::newRow("corner") << "corner" << Cell{0, 0} << Cell{4, 9};
  }
  void PressesSelectRowsColumnsOrAll() {
    QFETCH(QString, where);
    QFETCH(Cell, anchor);
    QFETCH(Cell, end);
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    EventRecorder events(grid);
    grid.SetRowCount(10);
    // At this height a point over B hits the group G, while one over D hits the leaf itself, since
    // D spans both header rows.
    const int top = grid.GetHeaderRowHeight() / 2;
    const QPoint point = where == "row"     ? QPoint(3, shown.CellPoint(0, 3).y())
                         : where == "group" ? QPoint(shown.CellPoint(2, 0).x(), top)
                         : where == "leaf"  ? QPoint(shown.CellPoint(4, 0).x(), top)
                                            : QPoint(3, top);
    gridtest::Press(shown.View(), point);
    gridtest::Release(shown.View(), point);
    QCOMPARE(grid.GetSelection().anchor, anchor);
    QCOMPARE(grid.GetSelection().end, end);
    // The current cell goes to the anchor, so pressing the header of G makes (2, 0) current.
    QCOMPARE(grid.GetCurrentCell(), anchor);
    // Presses outside the cells raise a down event but no click.
    QVERIFY(events.Of("click").empty());
    QCOMPARE(events.Of("down").size(), size_t{1});
  }

  // No layout is loaded, so the grid has rows but no leaf that a press could belong to; neither a
  // down nor a click event may come out.
  void PressesWithoutColumnsAreIgnored() {
    CGridViewImpl grid;
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    EventRecorder events(grid);
    grid.SetRowCount(5);
    gridtest::Press(grid.viewport(), QPoint(50, 50));
    gridtest::Release(grid.viewport(), QPoint(50, 50));
    QVERIFY(events.Of("down").empty());
    QVERIFY(events.Of("click").empty());
  }

  // The list holds one image, so 0 is the only valid index. A negative index, one past the end or
  // a missing list must simply draw no image.
  void CellImages_data() {
    QTest::addColumn<bool>("withList");
    QTest::addColumn<int>("image");
    QTest::addColumn<bool>("shown");
    QTest::newRow("image 0") << true << 0 << true;
    QTest::newRow("image -2") << true << -2 << false;
    QTest::newRow("no image list") << false << 0 << false;
    QTest::newRow("index past the list") << true << 1 << false;
  }
  void CellImages() {
    QFETCH(bool, withList);
    QFETCH(int, image);
    QFETCH(bool, shown);
    CGridViewImpl grid;
    grid.resize(300, 200);
    grid.LoadLayoutText("<GridView><Header><Childrens><Children><HeaderText>x</HeaderText><Width>120</Width>"
                        "</Children></Childrens></Header></GridView>");
    QPixmap red(16, 16);
    red.fill(Qt::red);
    if (withList) grid.SetImageList({red});
    ValueRecorder values(grid);
    values.image = image;
    grid.SetRowCount(3);
    // RGB32 makes every pixel opaque, which the exact comparison with qRgb needs.
    const QImage picture = grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Reads row 1 because cell (0, 0) starts as the current cell and may be drawn differently. Any
    // red pixel is enough; the place and size of the image aren't checked.
    const int redPixels = CountColour(picture, grid.CellRect(0, 1), qRgb(255, 0, 0));
    QCOMPARE(redPixels > 0, shown);
  }

  // HeaderStyle also decides how the values below the header are aligned, and it is the values
  // that are measured here.
  void TextAlignment_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("side");
    QTest::newRow("left") << 0 << "left";
    QTest::newRow("centred") << 1 << "centre";
    QTest::newRow("right") << 2 << "right";
  }
  void TextAlignment() {
    QFETCH(int, style);
    QFETCH(QString, side);
    CGridViewImpl grid;
    grid.resize(400, 120);
    QVERIFY(grid.LoadLayoutText("<GridView><Header><Childrens><Children><HeaderText>x</HeaderText>"
                                "<HeaderStyle>" + std::to_string(style) + "</HeaderStyle><Width>240</Width>"
                                "</Children></Childrens></Header></GridView>"));
    ValueRecorder values(grid);
    grid.SetRowCount(3);
    const QImage picture = grid.viewport()->grab().toImage();
    // Drops the outermost pixels, so that a line along the cell's edge isn't taken for text.
    const QRect cell = grid.CellRect(0, 1).adjusted(1, 1, -2, -2);
    // Starts with the bounds crossed over: the first dark pixel pulls both in, and if there is
    // none left stays greater than right and the check after the loops fails.
    int left = cell.right(), right = cell.left();
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      for (int x = cell.left(); x <= cell.right(); ++x) {
        if (qGray(picture.pixel(x, y)) < 128) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    QVERIFY(left < right);
    // Blank pixels on either side of the text. The area searched is 237 px wide and the text
    // short, so text on the left leaves well over 100 px after it. Centred text may be off by 3 px
    // for rounding and the blank edges of glyphs.
    const int before = left - cell.left();
    const int after = cell.right() - right;
    if (side == "left") QVERIFY(before < 10 && after > 100);
    if (side == "right") QVERIFY(after < 10 && before > 100);
    if (side == "centre") QVERIFY(std::abs(before - after) <= 3);
  }

  // True in any letter case and any non-zero number, negative ones included, show as checked;
  // zero, other words and empty text don't.
  void CheckBoxCells_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checked");
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("non-zero number") << "-7" << true;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("other text") << "yes" << false;
    QTest::newRow("empty") << "" << false;
  }
  void CheckBoxCells() {
    QFETCH(QString, text);
    QFETCH(bool, checked);
    // Builds a new grid for each value and returns only the picture of cell (0, 1), so two
    // pictures can differ only through the text given. The grab happens while owner is still
    // alive, as the grid calls into it for the value.
    auto render = [](const QString& value) {
      CGridViewImpl grid;
      grid.resize(200, 100);
      grid.LoadLayoutText("<GridView><Header><Childrens><Children><HeaderText>x</HeaderText>"
                          "<ColumnType>1</ColumnType><Width>60</Width></Children></Childrens></Header></GridView>");
      struct Owner {
        QString value;
        bool OnValue(void*, GridViewCellValueEventArgs* args) {
          args->SetText(value.toStdU16String());
          return true;
        }
      } owner{value};
      grid.CellValueNeeded = MakeDelegate(&owner, &Owner::OnValue);
      grid.SetRowCount(2);
      return grid.viewport()->grab().toImage().copy(grid.CellRect(0, 1));
    };
    const QImage on = render("true");
    const QImage off = render("false");
    // If both states looked the same, the comparison below would prove nothing.
    QVERIFY(on != off);
    QCOMPARE(render(text) == on, checked);
  }

  // Keys are separated by spaces, and S+ means Shift is held. The grid starts at (0, 0): in "Down
  // S+Down S+Down" the plain key puts the anchor on row 1 and the shifted ones move only the end,
  // to row 3. S+Right twice goes from leaf 0 to 2 and then 3, passing over the hidden leaf 1.
  void KeyboardMovesAndShiftExtends_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<Cell>("current");
    QTest::addColumn<Cell>("anchor");
    QTest::addColumn<Cell>("end");
    QTest::newRow("down twice") << "Down Down" << Cell{0, 2} << Cell{0, 2} << Cell{0, 2};
    QTest::newRow("shift extends from anchor") << "Down S+Down S+Down" << Cell{0, 3} << Cell{0, 1} << Cell{0, 3};
    QTest::newRow("shift right over the hidden column") << "S+Right S+Right" << Cell{3, 0} << Cell{0, 0}
                                                         << Cell{3, 0};
    QTest::newRow("plain key collapses") << "S+Down S+Down Right" << Cell{2, 2} << Cell{2, 2} << Cell{2, 2};
    QTest::newRow("up at the top stays") << "Up Left" << Cell{0, 0} << Cell{0, 0} << Cell{0, 0};
    QTest::newRow("end then home") << "End Home" << Cell{0, 0} << Cell{0, 0} << Cell{0, 0};
    QTest::newRow("shift end") << "Down S+End" << Cell{0, 99} << Cell{0, 1} << Cell{0, 99};
    QTest::newRow("right stops at the last") << "Right Right Right Right Right" << Cell{4, 0} << Cell{4, 0}
                                             << Cell{4, 0};
  }
  void KeyboardMovesAndShiftExtends() {
    QFETCH(QString, keys);
    QFETCH(Cell, current);
    QFETCH(Cell, anchor);
    QFETCH(Cell, end);
    ShownGrid shown;
    shown.grid.SetRowCount(100);
    for (const QString& token : keys.split(' ')) {
      // "S+End" becomes Shift and "End". A name that matches none of those listed below is sent as
      // Home, so a new key needs its own branch.
      const bool shift = token.startsWith("S+");
      const QString name = shift ? token.mid(2) : token;
      const Qt::Key key = name == "Down"    ? Qt::Key_Down
                          : name == "Up"    ? Qt::Key_Up
                          : name == "Left"  ? Qt::Key_Left
                          : name == "Right" ? Qt::Key_Right
                          : name == "End"   ? Qt::Key_End
                                            : Qt::Key_Home;
      QTest::keyClick(&shown.grid, key, shift ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QCOMPARE(shown.grid.GetCurrentCell(), current);
    QCOMPARE(shown.grid.GetSelection().anchor, anchor);
    QCOMPARE(shown.grid.GetSelection().end, end);
  }

  void PagesAndScrollingIntoView() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    EventRecorder events(grid);
    grid.SetRowCount(100);
    const int visible = grid.GetVisibleRows();
    // From row 0 this lands on the last row in view, which is cut off at the bottom edge, so the
    // grid scrolls by one.
    QTest::keyClick(&grid, Qt::Key_PageDown);
    QCOMPARE(grid.GetCurrentCell().row, visible - 1);
    QCOMPARE(grid.GetTopRow(), 1);  // the row at the bottom edge is brought fully in
    QTest::keyClick(&grid, Qt::Key_End);
    // The same limit as the scroll bar's maximum, 100 - visible + 1: with 15 visible rows it is
    // 86, and rows 86 to 99 are shown whole.
    QCOMPARE(grid.GetTopRow(), 99 - visible + 2);
    QTest::keyClick(&grid, Qt::Key_Home);
    QCOMPARE(grid.GetTopRow(), 0);
    // Ctrl+Down scrolls by one row, and the current cell, which was on row 0, ends on row 1 as
    // well.
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(grid.GetTopRow(), 1);
    QCOMPARE(grid.GetCurrentCell().row, 1);
    // One change for each of the four keys. The recorder was attached before SetRowCount, so this
    // also shows that setting the rows raised no such event.
    QCOMPARE(events.Of("current").size(), size_t{4});
  }

  void WheelScrollsOneRowPerNotch() {
    ShownGrid shown;
    shown.grid.SetRowCount(100);
    // Qt reports 120 units for one notch of a common wheel, and negative values scroll down. So
    // -240 is two rows down, and 60 is half a notch that must be kept until the next 60 completes
    // it.
    auto wheel = [&](int delta) {
      QWheelEvent event(QPointF(50, 50), shown.View()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(shown.View(), &event);
    };
    wheel(-240);
    QCOMPARE(shown.grid.GetTopRow(), 2);
    wheel(60);
    QCOMPARE(shown.grid.GetTopRow(), 2);  // half a notch waits for the other half
    wheel(60);
    QCOMPARE(shown.grid.GetTopRow(), 1);
  }

  void ScrollBarsFollowTheColumns() {
    ShownGrid narrow(150, 200);
    // The bar counts leaves, not pixels: five leaves give the positions 0 to 4, and the hidden one
    // has a position too.
    QCOMPARE(narrow.grid.horizontalScrollBar()->maximum(), 4);
    narrow.grid.horizontalScrollBar()->setValue(2);
    QCOMPARE(narrow.grid.GetFirstVisibleColumn(), 2);
    QCOMPARE(narrow.grid.CellRect(2, 0).isEmpty(), true);  // no rows yet
    narrow.grid.SetRowCount(1);
    // The first visible column starts right after the row numbers, whatever the widths of those
    // scrolled away.
    QCOMPARE(narrow.grid.CellRect(2, 0).left(), narrow.grid.GetRowNumberWidth());
    ShownGrid wide(600, 200);
    // The leaves need 60 + 50 + 40 + 70 = 220 px, which together with the row numbers fits in 600,
    // so there is nothing to scroll.
    QCOMPARE(wide.grid.horizontalScrollBar()->maximum(), 0);
  }

  // Leaf A starts at 60 px and the drag is 30 px to the right, so a completed drag gives 90 and a
  // cancelled one goes back to 60.
  void ResizeLoop_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("width");
    QTest::newRow("left release sets the width") << "release" << 90;
    QTest::newRow("escape cancels") << "escape" << 60;
    QTest::newRow("right press cancels") << "right" << 60;
    QTest::newRow("narrowest width") << "narrow" << CGridViewImpl::kMinDragWidth;
  }
  void ResizeLoop() {
    QFETCH(QString, ending);
    QFETCH(int, width);
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    // This grid has no rows, so CellRect is empty and the border is worked out from the row number
    // width and A's 60 px.
    const int border = grid.CellRect(0, 0).isEmpty() ? grid.GetRowNumberWidth() + 60 : 0;
    const QPoint start(border, grid.GetHeaderHeight() - 2);
    gridtest::Press(shown.View(), start);
    // x = 1 lies left of where A begins, which would make its width negative; it has to stop at
    // kMinDragWidth.
    const QPoint to = ending == "narrow" ? QPoint(1, start.y()) : start + QPoint(30, 0);
    gridtest::DragTo(shown.View(), to);
    if (ending == "escape") QTest::keyClick(&grid, Qt::Key_Escape);
    if (ending == "right") gridtest::Press(shown.View(), to, Qt::RightButton);
    // Sent after a cancel too: this release is still 30 px away from the start and must not bring
    // the dropped width back.
    gridtest::Release(shown.View(), to);
    QCOMPARE(grid.GetColumns().LeafWidth(0), width);
    // The border must also be found at its new place, so the hit test and the stored width agree.
    QCOMPARE(grid.HitTest(QPoint(grid.GetRowNumberWidth() + width, start.y())).code, CGridViewImpl::kHitBorder);
  }

  void FittedColumnsShowTheirValuesWhole() {
    // Leaf 0 holds a long name in one row, leaf 3 a value past the cap.
    const QString longName = QStringLiteral("defaults-for-a-long-document-name.docx");
    // 400 letters need more than kMaxFitWidth, so leaf 3 must come out at exactly that cap.
    const QString endless(400, QLatin1Char('w'));
    struct Source {
      QString longName, endless;
      // Only row 2 has the long name, so the fit has to look beyond the first row to find the
      // widest value.
      bool OnValue(void*, GridViewCellValueEventArgs* args) {
        QString text = QStringLiteral("r%1").arg(args->Row);
        if (args->Column == 0 && args->Row == 2) text = longName;
        if (args->Column == 3) text = endless;
        args->SetText(text.toStdU16String());
        return true;
      }
    } source{longName, endless};
    ShownGrid shown(900, 300);
    CGridViewImpl& grid = shown.grid;
    grid.CellValueNeeded = MakeDelegate(&source, &Source::OnValue);
    grid.SetAutoFit(true);
    grid.SetRowCount(5);
    const QFontMetrics metrics(grid.GetFont());
    // Space that a fitted column needs beside its text, in total for both sides.
    const int padding = 4 * CGridViewImpl::kDialogFrame;
    QVERIFY(grid.GetColumns().LeafWidth(0) >= metrics.horizontalAdvance(longName) + padding);
    QVERIFY(grid.GetColumns().LeafWidth(0) <= CGridViewImpl::kMaxFitWidth);
    QCOMPARE(grid.GetColumns().LeafWidth(3), CGridViewImpl::kMaxFitWidth);
    QCOMPARE(grid.GetColumns().LeafWidth(1), 0);  // hidden stays hidden
    // A short column is as wide as its header or values need, not 60 px.
    QVERIFY(grid.GetColumns().LeafWidth(2) < 50);
    QVERIFY(grid.GetColumns().LeafWidth(2) >= metrics.horizontalAdvance(QStringLiteral("r4")) + padding);
    // The last leaf takes what is left.
    QCOMPARE(grid.GetRowNumberWidth() + grid.GetColumns().WidthFrom(0), int64_t{grid.viewport()->width()});
    // Fitted widths are saved as none, so that they are fitted again.
    CViewState saved;
    grid.SaveViewState(saved);
    QCOMPARE(saved.Columns[0].Width, 0);
    QCOMPARE(saved.Columns[4].Width, 0);
  }

  void WidthsOfTheUserAreKeptAndADoubleClickOnABorderFits() {
    ShownGrid shown(900, 300);
    CGridViewImpl& grid = shown.grid;
    ValueRecorder values(grid);
    grid.SetAutoFit(true);
    CViewState state;
    // One width for each leaf, the hidden one included. Zero means that the user has set none, so
    // leaves 2 to 4 are left to the automatic fit, and the 33 goes to the hidden leaf.
    for (int width : {75, 33, 0, 0, 0}) state.Columns.push_back(ColumnState(width));
    grid.ApplyViewState(state);
    grid.SetRowCount(5);
    QCOMPARE(grid.GetColumns().LeafWidth(0), 75);  // saved: kept
    QVERIFY(grid.HasUserWidth(0));
    QVERIFY(!grid.HasUserWidth(2));
    const int fittedB = grid.GetColumns().LeafWidth(2);
    // A drag of B's border makes its width the user's.
    const int y = grid.GetHeaderHeight() - 2;
    // The first pixel after B in the lower header row, where B has a border of its own; in the
    // upper row the same x belongs to G.
    const QPoint border(grid.CellRect(2, 0).right() + 1, y);
    gridtest::Press(shown.View(), border);
    gridtest::DragTo(shown.View(), border + QPoint(40, 0));
    gridtest::Release(shown.View(), border + QPoint(40, 0));
    QCOMPARE(grid.GetColumns().LeafWidth(2), fittedB + 40);
    QVERIFY(grid.HasUserWidth(2));
    CViewState saved;
    grid.SaveViewState(saved);
    QCOMPARE(saved.Columns[0].Width, 75);
    QCOMPARE(saved.Columns[2].Width, fittedB + 40);
    // C was neither saved nor dragged, so it is still written as 0 and will be fitted again.
    QCOMPARE(saved.Columns[3].Width, 0);
    // A double click on A's border fits A to "r4c0" and keeps it.
    const QPoint edge(grid.CellRect(0, 0).right() + 1, y);
    gridtest::Press(shown.View(), edge);
    gridtest::Release(shown.View(), edge);
    gridtest::SendMouse(shown.View(), QEvent::MouseButtonDblClick, edge, Qt::LeftButton, Qt::LeftButton);
    gridtest::Release(shown.View(), edge);
    // The values are only r0c0 to r4c0, so the fit is narrower than the 75 px set before. The
    // result counts as the user's width from then on, unlike one from the automatic fit.
    QCOMPARE(grid.GetColumns().LeafWidth(0), grid.FittedWidth(0));
    QVERIFY(grid.GetColumns().LeafWidth(0) < 75);
    QVERIFY(grid.HasUserWidth(0));
  }

  void ViewStateRoundTripsThroughTheSettingsFile() {
    platform::ScratchFolder folder;
    QVERIFY(folder.Create(platform::TemporaryFolder(), "vexa-grid-state"));
    const std::filesystem::path file = std::filesystem::path(folder.Path()) / "VexaPrintDaemon.config";
    ShownGrid first;
    CViewState wanted;
    // The hidden leaf gets a width of 33 here, which must not make it appear after loading.
    for (int width : {75, 33, 44, 55, 66}) wanted.Columns.push_back(ColumnState(width));
    QFont font = QApplication::font();
    font.setPixelSize(19);
    font.setBold(true);
    wanted.Font = FontToRecord(font);
    // Seven bytes without the terminating zero; the grid only has to carry them along.
    wanted.Printer.DevMode = CDataBuffer(reinterpret_cast<const uint8_t*>("devmode"), 7);
    first.grid.ApplyViewState(wanted);
    CSettings settings;
    first.grid.SaveViewState(settings.MainFrame.ViewPersistent.Docunprint);
    QVERIFY(settings.Save(file));

    // A second settings object and a second grid, so that whatever is found below can only have
    // come through the file.
    CSettings loaded;
    QVERIFY(loaded.Load(file));
    ShownGrid second;
    second.grid.ApplyViewState(loaded.MainFrame.ViewPersistent.Docunprint);
    const CGridColumns& columns = second.grid.GetColumns();
    QCOMPARE(columns.LeafWidth(0), 75);
    QCOMPARE(columns.LeafWidth(1), 0);  // hidden in the layout, stays hidden
    // Root 2 is the group G, whose width has to follow its restored children: 44 + 55 = 99.
    QCOMPARE(columns.Roots()[2].Width, 44 + 55);
    QCOMPARE(second.grid.GetFont().pixelSize(), 19);
    QCOMPARE(second.grid.GetFont().weight(), QFont::Bold);
    QCOMPARE(second.grid.GetRowHeight(), first.grid.GetRowHeight());
    CViewState again;
    second.grid.SaveViewState(again);
    QCOMPARE(again.Printer.DevMode.GetLength(), 7u);
    // Leaf 1 is hidden by its width in the layout, so its saved flag still says visible.
    QVERIFY(again.Columns[1].Visible == 1);
  }

  // A width that is too large is cut to the bound, while a font height that is too large is
  // refused and the default font stays. Heights are stored as negative pixels, so the bound has to
  // hold for both signs.
  void ViewStateBounds_data() {
    QTest::addColumn<int>("savedWidth");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<bool>("fontTaken");
    QTest::newRow("widths at the bound, font at the bound")
        << CGridColumns::kMaxColumnWidth << CGridColumns::kMaxColumnWidth << -kMaxFontPixels << true;
    QTest::newRow("widths over the bound, font over the bound")
        << CGridColumns::kMaxColumnWidth + 1 << CGridColumns::kMaxColumnWidth << -(kMaxFontPixels + 1) << false;
    QTest::newRow("zero width keeps the layout's") << 0 << 60 << kMaxFontPixels + 1 << false;
    // The smallest int has no positive counterpart, so a bound check that first negates the height
    // would overflow. It is written as a subtraction because the literal 2147483648 doesn't fit an
    // int.
    QTest::newRow("negative width keeps the layout's") << -20 << 60 << -2147483647 - 1 << false;
  }
  void ViewStateBounds() {
    QFETCH(int, savedWidth);
    QFETCH(int, width);
    QFETCH(int, fontHeight);
    QFETCH(bool, fontTaken);
    ShownGrid shown;
    const int defaultHeight = shown.grid.GetRowHeight();
    CViewState state;
    state.Columns.push_back(ColumnState(savedWidth));
    state.Font.SetFaceName(u"WenQuanYi Micro Hei");
    state.Font.Height = fontHeight;
    shown.grid.ApplyViewState(state);
    QCOMPARE(shown.grid.GetColumns().LeafWidth(0), width);
    // The row height follows the font, so a changed height shows that the font was taken, even if
    // Qt substitutes another family for the one named.
    QCOMPARE(shown.grid.GetRowHeight() != defaultHeight, fontTaken);
  }

  void FontCommandKeepsTheChosenFont() {
    ShownGrid shown;
    QFont chosen = QApplication::font();
    chosen.setPointSize(24);
    // ShowFontDialog blocks in the dialog's own event loop, so the answer must be queued
    // beforehand; the timer fires once that loop runs and the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      QCOMPARE(dialog->currentFont().family(), shown.grid.GetFont().family());
      dialog->setCurrentFont(chosen);
      dialog->accept();
    });
    QVERIFY(shown.grid.ShowFontDialog());
    QCOMPARE(shown.grid.GetFont().pointSize(), 24);
    CViewState state;
    shown.grid.SaveViewState(state);
    // The font was chosen in points but is saved in pixels, as a negative height; QFontInfo gives
    // the pixel size really in use.
    QCOMPARE(state.Font.Height, -QFontInfo(shown.grid.GetFont()).pixelSize());
    // Closing the dialog counts as cancelling: the call returns false and the 24 point font stays.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    QVERIFY(!shown.grid.ShowFontDialog());
    QCOMPARE(shown.grid.GetFont().pointSize(), 24);
  }

  void StateFlagsAndColours() {
    ShownGrid shown;
    CGridViewImpl& grid = shown.grid;
    QPalette palette = grid.palette();
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    grid.setPalette(palette);
    // Halfway between the highlight and white, rounded down: (0 + 255) / 2 = 127 and (128 + 255) /
    // 2 = 191.
    QCOMPARE(grid.GetSelectionColor(), QColor(127, 127, 191));
    ValueRecorder values(grid);
    grid.SetRowCount(4);
    // Spans columns 0 to 2 and rows 1 to 2. That is six cells, but the hidden column is never
    // asked for.
    grid.SetSelection({{0, 1}, {2, 2}});
    values.Reset();
    grid.viewport()->grab();
    // Counts the requests that carry all of the given flags, not just one of them. The result is a
    // long on 64-bit Linux, hence the L on the expected numbers.
    const auto has = [&](uint32_t flags) {
      return std::count_if(values.states.begin(), values.states.end(),
                           [&](uint32_t state) { return (state & flags) == flags; });
    };
    QCOMPARE(has(GridViewCellValueEventArgs::kSelected), 4L);  // columns 0 and 2, rows 1 and 2
    QCOMPARE(has(GridViewCellValueEventArgs::kCurrent | GridViewCellValueEventArgs::kSelected), 1L);
    QCOMPARE(has(GridViewCellValueEventArgs::kDisabled), 0L);
    // A selected cell has the selection colour while the grid has the
    // focus, the button face otherwise.
    const QRect cell = grid.CellRect(2, 2);
    // One pixel below the cell's top edge, above where its text is drawn, so the probe reads the
    // background.
    const QPoint probe(cell.center().x(), cell.top() + 1);
    grid.setFocus();
    QVERIFY(grid.hasFocus());
    QCOMPARE(QColor(grid.viewport()->grab().toImage().pixel(probe)), QColor(127, 127, 191));
    grid.clearFocus();
    QCOMPARE(QColor(grid.viewport()->grab().toImage().pixel(probe)), grid.palette().color(QPalette::Button));
    grid.setEnabled(false);
    values.Reset();
    grid.viewport()->grab();
    // Every request of this paint must carry the flag, so the count is compared with the number of
    // requests.
    QCOMPARE(has(GridViewCellValueEventArgs::kDisabled), static_cast<long>(values.states.size()));
  }
};

// A Q_OBJECT class defined in a .cpp file needs moc's output included after it, or the program
// doesn't link for want of the meta-object.
VEXA_GRID_TEST_MAIN(GridViewTest)
#include "GridViewTest.moc"
