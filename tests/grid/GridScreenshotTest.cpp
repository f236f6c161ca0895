// Screenshots of the job list and the print-point list as the main window
// fills them: bindings over a record table, action images from the owner.
#include <filesystem>

#include <QDir>
#include <QObject>
#include <QPainter>
#include <QTest>

#include "grid/ColumnBindings.h"
#include "grid/VexaPrintDaemonView.h"
#include "records/Jobinfo.h"
#include "records/Terminfo.h"
#include "serialization/DataTable.h"
#include "tests/grid/GridTestMain.h"

namespace {

// Stand-ins for the registered converters that these two lists use.
class Texts final : public IFormatProvider {
 public:
  // A text's position in the list is the member value it stands for.
  explicit Texts(std::vector<CString> texts) : m_texts(std::move(texts)) {}
  CString Format(const void* value, uint32_t) override {
    const int32_t v = *static_cast<const int32_t*>(value);
    // The sign is tested before the cast, since a negative number would turn into a huge index.
    // Values outside the list give an empty text.
    return v >= 0 && static_cast<size_t>(v) < m_texts.size() ? m_texts[static_cast<size_t>(v)] : CString();
  }

 private:
  std::vector<CString> m_texts;
};

Texts g_color({u"", u"黑白", u"彩色"});
Texts g_duplex({u"", u"单面", u"长边", u"短边"});
// The index is a set of bits: 1 print, 2 scan, 4 copy. So 5 reads as print and copy, and 7 as all
// three.
Texts g_caps({u"", u"打印", u"扫描", u"打印 扫描", u"复印", u"打印 复印", u"扫描 复印", u"打印 扫描 复印"});

IFormatProvider* Converters(std::string_view name) {
  if (name == "ColorConverter") return &g_color;
  if (name == "DuplexConverter") return &g_duplex;
  if (name == "MfpCapsConverter") return &g_caps;
  return nullptr;
}

// Eight small glyphs standing for the action images.
std::vector<QPixmap> ActionImages() {
  // The position in this list is the number that OnValue puts into args->Image: 5 is the cross for
  // delete, 3 the magnifier for view.
  std::vector<QPixmap> images;
  const QColor colours[] = {Qt::gray, QColor(40, 120, 200), QColor(60, 160, 60), QColor(40, 90, 180),
                            Qt::darkYellow, QColor(200, 40, 40), Qt::darkCyan, Qt::darkMagenta};
  for (int i = 0; i < 8; ++i) {
    QPixmap image(16, 16);
    // A new QPixmap has undefined content, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colours[i], 2));
    if (i == 5) {
      painter.drawLine(4, 4, 12, 12);
      painter.drawLine(12, 4, 4, 12);
    } else if (i == 3) {
      painter.drawEllipse(3, 3, 8, 8);
      painter.drawLine(10, 10, 14, 14);
    } else {
      painter.drawRect(3, 3, 10, 10);
    }
    images.push_back(image);
  }
  return images;
}

// The owner's side: table-backed cells through the bindings, action cells
// with their images, the print point's state as text.
template <class T>
class ListOwner {
 public:
  // Binds to the columns as they are now and takes the row count once, so the layout must be
  // loaded and the table filled beforehand. The grid keeps a delegate to this object, and this
  // object keeps the addresses of the table and the column tree; it must therefore stay in place
  // while the grid asks for values.
  ListOwner(CGridViewImpl& grid, CDataTable<T>& rows) : m_rows(rows) {
    m_bindings.template Bind<T>(grid.GetColumns(), Converters);
    m_columns = &grid.GetColumns();
    grid.CellValueNeeded = MakeDelegate(this, &ListOwner::OnValue);
    grid.SetRowCount(static_cast<int>(rows.GetCount()));
  }
  bool OnValue(void*, GridViewCellValueEventArgs* args) {
    CDataRowRef<T> row = m_rows.GetAt(static_cast<size_t>(args->Row));
    if (!row) return false;
    CString text;
    // A bound member goes first. Only a column that the bindings refuse is chosen by its tag.
    if (m_bindings.Format(args->Column, row.Get(), text)) {
      args->SetText(text);
      return true;
    }
    switch (m_columns->Leaf(args->Column).Tag) {
      case 1: args->Image = 5; break;
      case 2: args->Image = 3; break;
      // Every third row is offline; with four print points that is row 2 alone.
      case 10: args->SetText(args->Row % 3 == 2 ? u"离线" : u"正常"); break;
      // An unknown tag leaves the cell without a value.
      default: return false;
    }
    return true;
  }

 private:
  CDataTable<T>& m_rows;
  CColumnBindings m_bindings;
  const CGridColumns* m_columns = nullptr;
};

// Sets the widths the way a saved view state would, one entry per leaf from left to right. Visible
// is set in each entry along with the width.
void Widen(CGridViewImpl& grid, std::vector<int> widths) {
  CViewState state;
  for (int width : widths) {
    CColumnState column;
    column.Width = width;
    column.Visible = 1;
    state.Columns.push_back(column);
  }
  grid.ApplyViewState(state);
}

bool Save(CGridViewImpl& grid, const char* name) {
  // mkpath also succeeds when the folder already exists, so repeated runs overwrite the pictures.
  if (!QDir().mkpath(VEXA_SCREENSHOT_DIR)) return false;
  return grid.grab().save(QString(VEXA_SCREENSHOT_DIR) + "/" + name);
}

}  // namespace

class GridScreenshotTest : public QObject {
  Q_OBJECT
 private slots:
  void JobList() {
    CVexaPrintDaemonView grid;
    grid.resize(980, 300);
    QVERIFY(grid.LoadLayout(217));
    grid.SetImageList(ActionImages());
    // Eleven widths for the eleven leaves of layout 217. They add up to 880, less than the
    // window's 980.
    Widen(grid, {180, 140, 55, 45, 50, 50, 70, 100, 90, 50, 50});
    CDataTable<CJobinfo> jobs;
    const char16_t* names[] = {u"季度报告.docx", u"课程表.xlsx", u"毕业论文终稿.pdf", u"会议纪要.docx",
                               u"照片合集.pptx", u"实验数据.csv", u"申请表.pdf"};
    for (int i = 0; i < 7; ++i) {
      CJobinfo job;
      job.Docname = names[i];
      // The casts are required: braces do not allow narrowing an int expression to uint16_t.
      job.SubmitTime = {2026, 12, static_cast<uint16_t>(14 + i), static_cast<uint16_t>(8 + i),
                        static_cast<uint16_t>(5 * i), 0, 0};
      job.TotalPages = 3 + 7 * i;
      job.Copies = 1 + i % 2;
      // Colour alternates between 1 and 2 and duplex runs through 1 to 3, so every non-empty
      // converter text appears. The empty text at index 0 is never used.
      job.Color = 1 + i % 2;
      job.Duplex = 1 + i % 3;
      job.Formname = i % 3 ? u"A4" : u"A3";
      job.IP = u"10.20.3." + CString(1, static_cast<char16_t>(u'1' + i));
      // Appends one digit, LAB-PC01 to LAB-PC07; this way of counting works for up to nine rows.
      job.ComputerName = u"LAB-PC0" + CString(1, static_cast<char16_t>(u'1' + i));
      CDataRowRef<CJobinfo> row(job);
      jobs.Add(row);
    }
    ListOwner<CJobinfo> owner(grid, jobs);
    // Names the first and the last column of row 2, so the picture also shows a selection.
    grid.SetSelection({{0, 2}, {10, 2}});
    grid.show();
    // Waits for the window to be exposed before the grab, and fails the test if that does not
    // happen in time.
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY(Save(grid, "grid-job-list.png"));
  }

  void PrintPointList() {
    CVexaPrintDaemonView grid;
    grid.resize(760, 220);
    QVERIFY(grid.LoadLayout(219));
    // One width for each of the eight leaves of layout 219, 720 in all against a window of 760.
    Widen(grid, {140, 150, 50, 50, 80, 90, 110, 50});
    CDataTable<CTerminfo> points;
    const char16_t* names[] = {u"图书馆一楼", u"教学楼A区", u"学生活动中心", u"宿舍3号楼"};
    const char16_t* places[] = {u"图书馆大厅东侧", u"A区二楼走廊", u"活动中心服务台", u"3号楼一层大厅"};
    for (int i = 0; i < 4; ++i) {
      CTerminfo point;
      point.Name = names[i];
      point.Location = places[i];
      point.Startup = {static_cast<uint16_t>(7 + i % 2), 30, 0};
      point.Shutdown = {22, 0, 0};
      point.Manufacturer = i % 2 ? u"Kestrel" : u"Norvik";
      point.Model = i % 2 ? u"MX-4070" : u"DP-2250";
      // Odd rows can do everything (7), even rows print and copy (5).
      point.Capabilities = i % 2 ? 7 : 5;
      CDataRowRef<CTerminfo> row(point);
      points.Add(row);
    }
    ListOwner<CTerminfo> owner(grid, points);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY(Save(grid, "grid-print-points.png"));
  }
};

VEXA_GRID_TEST_MAIN(GridScreenshotTest)
#include "GridScreenshotTest.moc"
