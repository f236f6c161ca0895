// The data grid over a table of records: column bindings by member name and
// converter name, the bound cell text, and what is still left to the owner.
#include <QObject>
#include <QTest>

#include "grid/DataGridViewImpl.h"
#include "records/FixedPage.h"
#include "records/Jobinfo.h"
#include "records/Terminfo.h"
#include "tests/grid/GridTestMain.h"

namespace {

// Stands in for the registry: only "ColorConverter" is registered.
class ColorNames final : public IFormatProvider {
 public:
  // The value arrives as an untyped pointer to the member, so this converter fits int32_t members
  // only. 2 gives the colour text and any other number the black-and-white one.
  CString Format(const void* value, uint32_t) override {
    return *static_cast<const int32_t*>(value) == 2 ? u"彩色" : u"黑白";
  }
};

// Has static lifetime, so the pointer that OnlyColor hands out stays valid for every grid and
// binding in the tests.
ColorNames g_colorNames;

// Null says that the converter is unknown; the cell then falls back to the member's own text.
IFormatProvider* OnlyColor(std::string_view name) { return name == "ColorConverter" ? &g_colorNames : nullptr; }

// Reaches the value request that painting makes.
template <class T>
class Probe : public CDataGridViewImpl<T> {
 public:
  // Keeps a refused request (nullopt) apart from a cell whose text is empty.
  std::optional<QString> Text(int column, int row) {
    GridViewCellValueEventArgs args;
    args.Column = column;
    args.Row = row;
    if (!this->RequestCellValue(args)) return std::nullopt;
    return QString::fromStdU16String(args.Text);
  }
};

class OwnerValues {
 public:
  std::vector<int> columns;
  // Notes which columns reach the owner, in order of asking. Returning true marks the cell as
  // answered; no test here looks at the image number.
  bool OnValue(void*, GridViewCellValueEventArgs* args) {
    columns.push_back(args->Column);
    args->Image = 5;
    return true;
  }
};

// The table takes row references and not bare records, so the record is wrapped first.
template <class T>
void AddRow(CDataTable<T>& table, const T& record) {
  CDataRowRef<T> row(record);
  table.Add(row);
}

CFixedPage Page(const char16_t* file, int32_t color) {
  CFixedPage page;
  page.Filename = file;
  page.Orientation = 2;
  page.FormName = u"A4";
  page.Color = color;
  return page;
}

}  // namespace

class GridDataTest : public QObject {
  Q_OBJECT
 private slots:
  // Columns 0 to 3 of layout 235 are image, orientation, paper and colour. The two pages differ in
  // file name and colour: column 3 holds 2 in row 0 and 1 in row 1, which the registered converter
  // turns into two different texts.
  void BoundCellsShowMembersThroughConverters_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    // PagenameConverter and OrientationConverter are not registered: the
    // member's own text, not the "Converter=" reference as a format.
    QTest::newRow("unregistered converter, string") << 0 << 0 << "PAGE0000.PNG";
    QTest::newRow("unregistered converter, number") << 1 << 1 << "2";
    QTest::newRow("plain member") << 2 << 0 << "A4";
    QTest::newRow("registered converter") << 3 << 0 << "彩色";
    QTest::newRow("registered converter, other row") << 3 << 1 << "黑白";
  }
  void BoundCellsShowMembersThroughConverters() {
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, text);
    Probe<CFixedPage> grid;
    grid.SetConverterResolver(OnlyColor);
    QVERIFY(grid.LoadLayout(235));
    CDataTable<CFixedPage> pages;
    AddRow(pages, Page(u"PAGE0000.PNG", 2));
    AddRow(pages, Page(u"PAGE0001.PNG", 1));
    grid.SetDataSource(pages);
    QCOMPARE(grid.GetRowCount(), 2);
    QCOMPARE(grid.Text(column, row), std::optional<QString>(text));
  }

  void RowsBeyondTheRecordsHaveNoValue() {
    Probe<CFixedPage> grid;
    QVERIFY(grid.LoadLayout(235));
    CDataTable<CFixedPage> pages;
    AddRow(pages, Page(u"PAGE0000.PNG", 2));
    grid.SetDataSource(pages);
    // With one record only row 0 exists, so row 1 is the first that must be refused.
    QVERIFY(!grid.Text(0, 1).has_value());
    // The rows are shared: a row the owner removes stays readable here.
    pages.RemoveAt(0);
    QCOMPARE(grid.Text(0, 0), std::optional<QString>("PAGE0000.PNG"));
  }

  void CellTextIsCutToTheRequestBuffer_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("shown");
    // The longest text shown whole is one unit shorter than the capacity; a text of room + 1 units
    // must come back with room units.
    const int room = static_cast<int>(GridViewCellValueEventArgs::kTextCapacity) - 1;
    QTest::newRow("fits the buffer") << room << room;
    QTest::newRow("one more than fits") << room + 1 << room;
  }
  void CellTextIsCutToTheRequestBuffer() {
    QFETCH(int, length);
    QFETCH(int, shown);
    Probe<CJobinfo> grid;
    QVERIFY(grid.LoadLayout(209));
    CDataTable<CJobinfo> jobs;
    CJobinfo job;
    // The character takes one UTF-16 unit, so the length asked for, the string size and the
    // QString size all count the same.
    job.Docname.assign(static_cast<size_t>(length), u'文');
    AddRow(jobs, job);
    grid.SetDataSource(jobs);
    QCOMPARE(grid.Text(0, 0)->size(), shown);
  }

  void ColumnsWithoutMemberAreLeftToTheOwner() {
    Probe<CJobinfo> grid;
    QVERIFY(grid.LoadLayout(217));
    OwnerValues owner;
    grid.CellValueNeeded = MakeDelegate(&owner, &OwnerValues::OnValue);
    CDataTable<CJobinfo> jobs;
    CJobinfo job;
    job.Docname = u"报告.docx";
    AddRow(jobs, job);
    grid.SetDataSource(jobs);
    // Asks for every leaf from left to right, so the order in owner.columns is the column order.
    for (int column = 0; column < grid.GetColumns().LeafCount(); ++column) grid.Text(column, 0);
    // Layout 217 has eleven leaves. 0 to 8 are bound and never reach the owner; 9 and 10 are the
    // delete and view actions, which have no member.
    QCOMPARE(owner.columns, (std::vector<int>{9, 10}));
    QCOMPARE(grid.Text(0, 0), std::optional<QString>("报告.docx"));
  }

  void FormatTextIsPassedToTheMember() {
    CGridViewImpl grid;
    QVERIFY(grid.LoadLayout(219));
    CColumnBindings bindings;
    // Without a resolver no converter can be found, so the times below depend on the format text
    // of the layout alone.
    bindings.Bind<CTerminfo>(grid.GetColumns(), nullptr);
    CTerminfo point;
    point.Name = u"图书馆一楼";
    // The single digits show that the format pads with zeros: 8 and 5 become 08:05.
    point.Startup = {8, 5, 0};
    point.Shutdown = {22, 30, 0};
    CString text;
    QVERIFY(bindings.Format(2, &point, text));
    QCOMPARE(QString::fromStdU16String(text), QString("08:05"));
    QVERIFY(bindings.Format(3, &point, text));
    QCOMPARE(QString::fromStdU16String(text), QString("22:30"));
    QVERIFY(bindings.Format(0, &point, text));
    QCOMPARE(QString::fromStdU16String(text), QString("图书馆一楼"));
    // "状态" has a tag and no member.
    QVERIFY(!bindings.Format(7, &point, text));
    // The layout has eight leaves, so index 8 is one past the last and must be refused like an
    // unbound column.
    QVERIFY(!bindings.Format(8, &point, text));
  }

  // The two columns differ only in the case of the first letter, and just the one spelled like the
  // member may bind.
  void MemberNamesMatchExactly() {
    CGridViewImpl grid;
    QVERIFY(grid.LoadLayoutText("<GridView><Header><Childrens>"
                                "<Children><HeaderText>a</HeaderText><Width>9</Width>"
                                "<DataMemberBinding>docname</DataMemberBinding></Children>"
                                "<Children><HeaderText>b</HeaderText><Width>9</Width>"
                                "<DataMemberBinding>Docname</DataMemberBinding></Children>"
                                "</Childrens></Header></GridView>"));
    CColumnBindings bindings;
    bindings.Bind<CJobinfo>(grid.GetColumns(), OnlyColor);
    // A column whose name finds no member still has an entry, with a null descriptor, so binding
    // indices stay equal to leaf indices.
    QVERIFY(!bindings.Get(0)->descriptor);
    QVERIFY(bindings.Get(1)->descriptor);
  }
};

// The moc output is included after the class because a Q_OBJECT class defined in a source file has
// no header for moc to serve.
VEXA_GRID_TEST_MAIN(GridDataTest)
#include "GridDataTest.moc"
