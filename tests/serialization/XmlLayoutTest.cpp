// Grid and print layouts as they come from the layout resources, and the
// font record that the configuration file shares with them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "records/LayoutFont.h"
#include "records/LayoutHeader.h"
#include "records/LayoutPrint.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"

namespace {

// A trimmed layout of the printed-documents list: a plain column, a
// converter column and a grouping header without binding.
const char kPrintedLayout[] = R"(<?xml version="1.0" encoding="utf-8" ?>
<GridView>
	<Header>
		<Childrens>
			<Children>
				<HeaderText>文档名称</HeaderText>
				<Width>200</Width>
				<DataMemberBinding>Docname</DataMemberBinding>
			</Children>
			<Children>
				<HeaderText>颜色</HeaderText>
				<CellFormat>Converter=ColorConverter</CellFormat>
				<HeaderStyle>1</HeaderStyle>
				<DataMemberBinding>Color</DataMemberBinding>
			</Children>
			<Children>
				<HeaderText>操作</HeaderText>
				<HeaderStyle>4</HeaderStyle>
				<Childrens>
					<Children><HeaderText>删除</HeaderText><ColumnType>2</ColumnType><Tag>1</Tag></Children>
					<Children><HeaderText>查看</HeaderText><ColumnType>2</ColumnType><Tag>2</Tag></Children>
				</Childrens>
			</Children>
		</Childrens>
	</Header>
	<Layout>
		<PageCaption><Height>80</Height><Font FaceName="黑体" Height="-360" Weight="700" CharSet="134" /><Text>已打印文档</Text><Alignment>1</Alignment></PageCaption>
		<PageFooters><PageFooter><Text>第%p页 共%P页</Text></PageFooter></PageFooters>
		<TableCell><Height>40</Height></TableCell>
		<LineWeight>2</LineWeight>
	</Layout>
</GridView>
)";

// A layout with columns but no Layout element, for the case where a resource exists and the print
// part does not.
const char kListLayout[] = "<GridView><Header><Childrens><Children><HeaderText>名称</HeaderText></Children>"
                           "</Childrens></Header></GridView>";

// Serves the two layouts above by resource id. The loader is set on the class and not on one
// document, so it is installed before each test and removed after it, to keep it from reaching
// other tests.
class LayoutResources : public ::testing::Test {
 protected:
  void SetUp() override {
    XMLDocument::SetResourceLoader([](uint32_t id, std::string& bytes) {
      // Static, so the map is built on the first request and kept; the lambda needs no capture and
      // cannot outlive what it reads.
      static const std::map<uint32_t, std::string> kResources = {{216, kPrintedLayout}, {205, kListLayout}};
      auto it = kResources.find(id);
      if (it == kResources.end()) return false;
      bytes = it->second;
      return true;
    });
  }
  void TearDown() override { XMLDocument::SetResourceLoader(nullptr); }
};

}  // namespace

TEST_F(LayoutResources, ReadsColumnTreeWithGroupingHeaders) {
  CLayoutHeader header;
  CIstreamOnXml in;
  // The path picks the element whose children become the record's members, so the stream has to be
  // opened on it before ReadMembers runs.
  ASSERT_TRUE(in.OpenResource(216, u"GridView\\Header"));
  ASSERT_TRUE(ReadMembers(header, in));
  ASSERT_EQ(header.Childrens.size(), 3u);
  EXPECT_EQ(header.Childrens[0]->DataMemberBinding, u"Docname");
  EXPECT_EQ(header.Childrens[0]->Width, 200);
  EXPECT_EQ(header.Childrens[1]->CellFormat, u"Converter=ColorConverter");
  EXPECT_EQ(header.Childrens[1]->HeaderStyle, 1u);
  const CLayoutColumn& group = *header.Childrens[2];
  // The third column has columns of its own and no data binding, which is what a grouping header
  // looks like.
  EXPECT_TRUE(group.IsGroup());
  EXPECT_TRUE(group.DataMemberBinding.empty());
  ASSERT_EQ(group.Childrens.size(), 2u);
  EXPECT_EQ(group.Childrens[1]->HeaderText, u"查看");
  EXPECT_EQ(group.Childrens[1]->ColumnType, 2);
  EXPECT_EQ(group.Childrens[1]->Tag, 2);

  const CLayoutHeader copy = header;  // deep: the copy owns its own columns
  // Emptying the original's group must leave the copy's two columns in place; a copy that shared
  // its column objects would lose them too.
  header.Childrens[2]->Childrens.clear();
  EXPECT_EQ(copy.Childrens[2]->Childrens.size(), 2u);
}

TEST_F(LayoutResources, ReadsThePrintLayoutWhenThereIsOne) {
  CLayoutPrint print;
  CIstreamOnXml in;
  ASSERT_TRUE(in.OpenResource(216, u"GridView\\Layout"));
  ASSERT_TRUE(ReadMembers(print, in));
  EXPECT_EQ(print.PageCaption.Text, u"已打印文档");
  // The font comes from attributes, while the caption's other members come from child elements;
  // one ReadMembers call handles both.
  EXPECT_EQ(print.PageCaption.Font.GetFaceName(), u"黑体");
  EXPECT_EQ(print.PageCaption.Font.Height, -360);
  EXPECT_EQ(print.PageCaption.Font.Weight, 700);
  EXPECT_EQ(print.PageCaption.Font.CharSet, 134);
  // The layout has no PageHeaders element: a missing list reads as empty and is no error.
  EXPECT_TRUE(print.PageHeaders.empty());
  ASSERT_EQ(print.PageFooters.size(), 1u);
  EXPECT_EQ(print.PageFooters[0]->Text, u"第%p页 共%P页");
  EXPECT_EQ(print.TableCell.Height, 40);
  EXPECT_EQ(print.LineWeight, 2);

  CIstreamOnXml list;
  // Opening fails when the resource lacks the path, as here, and also when the id is unknown, as
  // with 999. The call between them shows that resource 205 itself can be read.
  EXPECT_FALSE(list.OpenResource(205, u"GridView\\Layout"));
  EXPECT_TRUE(list.OpenResource(205, u"GridView\\Header"));
  EXPECT_FALSE(list.OpenResource(999, u"GridView\\Header"));
}

TEST(LayoutFont, IsWrittenAsAttributesAndCutsLongFaceNames) {
  CLayoutFont font;
  font.SetFaceName(u"宋体");
  font.Height = -420;
  font.Weight = 400;
  font.CharSet = 134;
  // The name given here becomes the root element that holds the attributes.
  COstreamOnXml out(u"Font");
  ASSERT_TRUE(WriteMembers(font, out));
  const std::string xml = out.GetDocument().ToUtf8();
  EXPECT_EQ(xml,
            "<Font FaceName=\"宋体\" Height=\"-420\" Width=\"0\" Weight=\"400\" Italic=\"0\" Underline=\"0\" "
            "Quality=\"0\" CharSet=\"134\" />\n");
  CLayoutFont back;
  back.Escapement = 5;  // not stored: stays as the reader found it
  CIstreamOnXml in;
  ASSERT_TRUE(in.OpenBytes(xml, nullptr));
  ASSERT_TRUE(ReadMembers(back, in));
  // The 5 survived the read because no attribute carries this member. It is reset so that the
  // comparison covers the stored members.
  back.Escapement = 0;
  EXPECT_EQ(back, font);

  const std::u16string longName(40, u'x');
  font.SetFaceName(longName);
  // Of the 40 characters 31 are kept, because the last of the 32 places is needed for the
  // terminator.
  EXPECT_EQ(font.GetFaceName(), longName.substr(0, 31));
  CLayoutFont fromFile;
  CIstreamOnXml longIn;
  // The same cut must happen when the name arrives through the reader, without a call to
  // SetFaceName here.
  ASSERT_TRUE(longIn.OpenBytes("<Font FaceName=\"" + std::string(40, 'y') + "\" />", nullptr));
  ASSERT_TRUE(ReadMembers(fromFile, longIn));
  EXPECT_EQ(fromFile.GetFaceName(), std::u16string(31, u'y'));
  EXPECT_EQ(fromFile.FaceName[31], u'\0');
}
