// The column tree the grid builds from layout documents: the shipped
// layouts, group widths and marks, skipped null columns and the bounds on
// a layout the user may have replaced.
#include <QObject>
#include <QTest>

#include "grid/GridColumns.h"
#include "grid/GridViewImpl.h"
#include "records/FixedPage.h"
#include "records/JobFlow.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/Terminfo.h"
#include "serialization/XmlIstream.h"
#include "tests/grid/GridTestMain.h"

// Lets a descriptor pointer travel through a QTest data column. The macro specialises a Qt
// template, so it stands at global scope and before the first use of the type in addColumn.
Q_DECLARE_METATYPE(const MemberDescriptor*)

namespace {

// Joins the leaf headers in leaf order, so that one comparison covers their number, order and
// spelling.
QString LeafTexts(const CGridColumns& columns) {
  QStringList texts;
  for (int i = 0; i < columns.LeafCount(); ++i) {
    texts << QString::fromStdU16String(columns.Leaf(i).HeaderText);
  }
  return texts.join('|');
}

// Looks at the roots only: a group inside another group would not be listed.
QString GroupTexts(const CGridColumns& columns) {
  QStringList texts;
  for (const CGridColumn& root : columns.Roots()) {
    if (root.IsGroup()) texts << QString::fromStdU16String(root.HeaderText);
  }
  return texts.join('|');
}

// A header of depth levels of groups around one leaf, or of count leaves.
std::string NestedLayout(int depth) {
  std::string text = "<GridView><Header><Childrens>";
  // Starts at 1 because the leaf itself is the last level. Depth 3 gives two groups around a leaf,
  // thus three header rows; depth 1 gives a bare leaf.
  for (int i = 1; i < depth; ++i) text += "<Children><HeaderText>g</HeaderText><Childrens>";
  text += "<Children><HeaderText>leaf</HeaderText><Width>60</Width></Children>";
  for (int i = 1; i < depth; ++i) text += "</Childrens></Children>";
  return text + "</Childrens></Header></GridView>";
}

// All columns are siblings on one level, so only their number and width are put to the test, not
// the depth.
std::string WideLayout(size_t count, int width) {
  std::string text = "<GridView><Header><Childrens>";
  for (size_t i = 0; i < count; ++i) {
    text += "<Children><HeaderText>c</HeaderText><Width>" + std::to_string(width) + "</Width></Children>";
  }
  return text + "</Childrens></Header></GridView>";
}

// Goes around the grid and fills the tree directly. The steps stop at the first failure: the
// header node must be found, its members read and the tree accepted. The caller's tree is filled
// only by the last step.
bool BuildFrom(const std::string& text, CGridColumns& columns) {
  CLayoutHeader header;
  CIstreamOnXml in;
  return in.OpenBytes(text, u"GridView\\Header") && ReadMembers(header, in) && columns.Build(header);
}

}  // namespace

class GridLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives the layout id, the members its bindings must name, the leaf headers and the
  // headers of the top-level groups. A change to a shipped layout has to be repeated here.
  void ShippedLayoutsHaveTheirColumns_data() {
    QTest::addColumn<uint>("id");
    QTest::addColumn<const MemberDescriptor*>("members");
    QTest::addColumn<QString>("leaves");
    QTest::addColumn<QString>("groups");
    const MemberDescriptor* job = GetMemberDescriptors<CJobinfo>();
    const MemberDescriptor* flow = GetMemberDescriptors<CJobFlow>();
    // The five accounts under the amount group, shared by the four layouts 229 to 232.
    const QString money = "一卡通|本地帐户|补助1|补助2|补助3";
    // This layout is tied to no record. With null members, any binding added to it would fail the
    // check in the test.
    QTest::newRow("205") << 205u << static_cast<const MemberDescriptor*>(nullptr) << "名称|数值|管理" << "";
    QTest::newRow("209") << 209u << job << "文档名称|提交时间|总页数|删除" << "操作";
    QTest::newRow("217") << 217u << job
                         << "文档名称|提交时间|总页数|份数|颜色|双面|纸张大小|IP地址|计算机名|删除|查看" << "其它|操作";
    QTest::newRow("216") << 216u << job
                         << "文档名称|打印时间|总页数|份数|颜色|双面|纸张大小|IP地址|计算机名|删除|查看|重新打印"
                         << "其它|操作";
    QTest::newRow("212") << 212u << job << "文档名称|提交时间|总页数|文件大小|已下载|删除|保存" << "操作";
    QTest::newRow("210") << 210u << job << "文档名称|复印时间|总页数|删除|明细" << "操作";
    QTest::newRow("219") << 219u << GetMemberDescriptors<CTerminfo>()
                         << "名称|地址|开始|结束|生产商|型号|功能|状态" << "服务时间|设备";
    QTest::newRow("220") << 220u << GetMemberDescriptors<CPrice>() << "纸型|任务|纸张|黑白|彩色" << "费用";
    QTest::newRow("229") << 229u << GetMemberDescriptors<CJobsStatis>() << "消费类型|使用次数|总页数|" + money
                         << "消费金额";
    QTest::newRow("230") << 230u << flow << "文档名称|打印时间|颜色|双面|纸张|页数|份数|设备名称|" + money
                         << "消费金额";
    QTest::newRow("231") << 231u << flow << "文档名称|复印时间|页数|设备名称|" + money << "消费金额";
    QTest::newRow("232") << 232u << flow << "文档名称|扫描时间|页数|已下载|设备名称|" + money << "消费金额";
    QTest::newRow("235") << 235u << GetMemberDescriptors<CFixedPage>() << "图像|方向|纸张|颜色" << "";
    QTest::newRow("234") << 234u << GetMemberDescriptors<CFixedPage>() << "大小|颜色|费用(元)" << "";
  }
  void ShippedLayoutsHaveTheirColumns() {
    QFETCH(uint, id);
    QFETCH(const MemberDescriptor*, members);
    QFETCH(QString, leaves);
    QFETCH(QString, groups);
    CGridViewImpl grid;
    QVERIFY(grid.LoadLayout(id));
    const CGridColumns& columns = grid.GetColumns();
    QCOMPARE(LeafTexts(columns), leaves);
    QCOMPARE(GroupTexts(columns), groups);
    for (int i = 0; i < columns.LeafCount(); ++i) {
      const CGridColumn& leaf = columns.Leaf(i);
      // Every leaf of the shipped layouts has the same width; the sums in the group test below
      // build on this 60.
      QCOMPARE(leaf.Width, 60);
      // A misspelt binding would show an empty column without any error.
      if (!leaf.DataMemberBinding.empty()) {
        // Must come before the lookup: a bound column in a layout listed without members is itself
        // an error.
        QVERIFY(members);
        const std::string name = Utf16ToUtf8(leaf.DataMemberBinding);
        QVERIFY2(FindMember(members, kTagByName, name.c_str()), name.c_str());
      }
      // Action columns carry the screen-only mark of their group.
      if (leaf.Tag >= 1 && leaf.Tag <= 4 && id != 205) {
        QCOMPARE(leaf.ColumnType, CGridColumn::kButton);
        QVERIFY(leaf.HeaderStyle & CGridColumn::kScreenOnly);
      }
    }
  }

  void GroupsSumTheirChildrenAndPassTheMarkDown() {
    CGridViewImpl grid;
    QVERIFY(grid.LoadLayout(217));
    const CGridColumns& columns = grid.GetColumns();
    QCOMPARE(columns.HeaderRows(), 2);
    // Leaves 0 to 6 are roots of their own, so the first group is root 7 with leaves 7 and 8, and
    // the second is root 8 with leaves 9 and 10. From here on root and leaf indices differ.
    const CGridColumn& other = columns.Roots()[7];
    const CGridColumn& actions = columns.Roots()[8];
    QCOMPARE(QString::fromStdU16String(other.HeaderText), QString("其它"));
    // Two children of 60 each.
    QCOMPARE(other.Width, 120);
    QCOMPARE(other.FirstLeaf, 7);
    QCOMPARE(actions.FirstLeaf, 9);
    // The mark belongs to the action group alone; its neighbour's children must not pick it up.
    QVERIFY(!(other.Children[0].HeaderStyle & CGridColumn::kScreenOnly));
    QVERIFY(actions.Children[1].HeaderStyle & CGridColumn::kScreenOnly);
    // Widths are changed on a copy, whose groups must be summed anew from its own leaves.
    CGridColumns copy = columns;
    copy.SetLeafWidth(10, 100);
    // Leaf 10 is the second child of the group: 60 + 100.
    QCOMPARE(copy.Roots()[8].Width, 160);
    copy.SetLeafWidth(9, -5);  // a hidden child adds nothing
    // The negative width counts as 0, leaving 0 + 100. Had -5 been stored, the sum would be 95.
    QCOMPARE(copy.Roots()[8].Width, 100);
  }

  void NullColumnsAndEmptiedGroupsAreSkipped() {
    CGridColumns columns;
    // Of the four entries two must vanish: the empty column, and the group whose only child is
    // empty. The last has width 0, which is a hidden column and not a missing one.
    QVERIFY(BuildFrom("<GridView><Header><Childrens>"
                      "<Children><HeaderText>a</HeaderText><Width>10</Width></Children>"
                      "<Children/>"
                      "<Children><HeaderText>g</HeaderText><Childrens><Children/></Childrens></Children>"
                      "<Children><HeaderText>b</HeaderText><Width>0</Width></Children>"
                      "</Childrens></Header></GridView>",
                      columns));
    QCOMPARE(LeafTexts(columns), QString("a|b"));
    // The dropped group must not leave its second header row behind.
    QCOMPARE(columns.HeaderRows(), 1);
    QCOMPARE(columns.LeafWidth(1), 0);
  }

  // Both bounds are inclusive: the value itself is accepted and the next one refused.
  void LayoutBounds_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("depth at bound") << "depth" << CGridColumns::kMaxHeaderRows << true;
    QTest::newRow("depth over bound") << "depth" << CGridColumns::kMaxHeaderRows + 1 << false;
    QTest::newRow("leaves at bound") << "leaves" << static_cast<int>(CGridColumns::kMaxLeaves) << true;
    QTest::newRow("leaves over bound") << "leaves" << static_cast<int>(CGridColumns::kMaxLeaves) + 1 << false;
  }
  void LayoutBounds() {
    QFETCH(QString, kind);
    QFETCH(int, value);
    QFETCH(bool, accepted);
    const std::string text = kind == "depth" ? NestedLayout(value) : WideLayout(static_cast<size_t>(value), 60);
    CGridViewImpl grid;
    QCOMPARE(grid.LoadLayoutText(text), accepted);
    // A refused layout leaves an empty tree, not the part read up to the bound.
    QCOMPARE(grid.GetColumns().IsEmpty(), !accepted);
    // Each level of nesting takes one header row, so the depth reads back as the row count.
    if (accepted && kind == "depth") QCOMPARE(grid.GetColumns().HeaderRows(), value);
  }

  void WidthsAreCutToTheBound() {
    CGridColumns columns;
    QVERIFY(BuildFrom(WideLayout(2, CGridColumns::kMaxColumnWidth), columns));
    QCOMPARE(columns.LeafWidth(0), CGridColumns::kMaxColumnWidth);
    // Uses the largest 32-bit int in as many leaves as allowed, the worst case for the sum. An
    // oversized width is cut and the layout still accepted, unlike too many leaves or levels.
    QVERIFY(BuildFrom(WideLayout(CGridColumns::kMaxLeaves, 2147483647), columns));
    QCOMPARE(columns.LeafWidth(0), CGridColumns::kMaxColumnWidth);
    // Both factors are widened before the multiplication, so the expected total is computed in 64
    // bits, as WidthFrom returns it.
    QCOMPARE(columns.WidthFrom(0), int64_t{CGridColumns::kMaxColumnWidth} * int64_t{CGridColumns::kMaxLeaves});
  }

  void PrintLayoutIsKeptWhenPresent() {
    CGridViewImpl grid;
    QVERIFY(grid.LoadLayout(217));
    QVERIFY(grid.GetPrintLayout().has_value());
    QCOMPARE(QString::fromStdU16String(grid.GetPrintLayout()->PageCaption.Text), QString("文档信息"));
    // Layout 235 has no print part. Loading it over 217 must drop the earlier print layout, while
    // the columns load as usual.
    QVERIFY(grid.LoadLayout(235));
    QVERIFY(!grid.GetPrintLayout().has_value());
    QCOMPARE(grid.GetColumns().LeafCount(), 4);
  }

  void MissingOrBrokenLayoutLeavesNoColumns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::newRow("not xml") << "garbage" << false;
    QTest::newRow("no header") << "<GridView><Layout/></GridView>" << false;
    // An empty header is a valid document without columns, so loading succeeds; the other two
    // cases fail. The tree ends up empty in all three.
    QTest::newRow("empty header") << "<GridView><Header/></GridView>" << true;
  }
  void MissingOrBrokenLayoutLeavesNoColumns() {
    QFETCH(QString, text);
    QFETCH(bool, readable);
    CGridViewImpl grid;
    // Loads a full layout first, so the empty tree and missing print layout afterwards show that
    // the old ones were cleared.
    QVERIFY(grid.LoadLayout(217));
    QCOMPARE(grid.LoadLayoutText(text.toStdString()), readable);
    QVERIFY(grid.GetColumns().IsEmpty());
    QVERIFY(!grid.GetPrintLayout().has_value());
    QVERIFY(!grid.LoadLayout(999));
    QVERIFY(grid.GetColumns().IsEmpty());
  }
};

VEXA_GRID_TEST_MAIN(GridLayoutTest)
#include "GridLayoutTest.moc"
