// The readers a language pack goes through before anything of it is used:
// the resource-file check, the string table and the menus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resources/LayoutTranslation.h"
#include "resources/ResourcePack.h"
#include "resources/StringTable.h"
#include "serialization/XmlDocument.h"
#include "tests/resources/RccWriter.h"

using namespace resources;

namespace {

// A file that cannot be opened yields an empty string, not an error. Binary mode keeps line ends
// from being converted.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Loaded once on the first call and shared by the tests, so those that damage or pad the pack work
// on their own copy.
const std::string& EnglishPack() {
  static const std::string bytes = ReadFile(VEXA_PACK_0409);
  return bytes;
}

}  // namespace

TEST(ResourcePackCheck, AcceptsTheBuiltPackAndRefusesItsDamagedForms) {
  const std::string& pack = EnglishPack();
  // Stops the test if the pack was not read. The edits below need this too: size() - 40 would wrap
  // around on a shorter string.
  ASSERT_GT(pack.size(), 1000u);
  EXPECT_TRUE(ValidateResourcePack(pack));

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badMagic = pack;
  badMagic[0] = 'Q';
  std::string badVersion = pack;
  // The version is a big-endian 32-bit number in bytes 4 to 7, so byte 7 holds its low part.
  badVersion[7] = 9;
  std::string treeBeyond = pack;
  // Bytes 8 to 11 are the tree offset, high byte first; 0x7F in front makes it at least
  // 0x7F000000, about 2 GB past the start.
  treeBeyond[8] = 0x7F;
  // The last bytes are tree nodes or data; flipping a node's child index
  // sends it outside or backwards.
  std::string corruptTail = pack;
  for (size_t i = corruptTail.size() - 40; i < corruptTail.size(); ++i) corruptTail[i] = '\xFF';
  const Case cases[] = {
      {"empty", ""},
      {"header only", pack.substr(0, 20)},
      {"a third", pack.substr(0, pack.size() / 3)},
      {"all but one byte", pack.substr(0, pack.size() - 1)},
      {"magic", badMagic},
      {"version", badVersion},
      {"tree offset", treeBeyond},
      {"tail", corruptTail},
  };
  for (const Case& c : cases) {
    // A new string for each case, so a reason left by the case before cannot satisfy the check
    // below.
    std::string why;
    EXPECT_FALSE(ValidateResourcePack(c.bytes, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(ResourcePackCheck, RefusesEveryTruncation) {
  // Whatever the cut, the check says no and reads nothing outside.
  const std::string& pack = EnglishPack();
  // The step grows with the size to keep the number of cuts small: each size up to 16 is tried,
  // then 18, 20 and so on, and at 1600 the step is 101. The full size is left out because that
  // pack is valid.
  for (size_t size = 0; size < pack.size(); size += 1 + size / 16) {
    EXPECT_FALSE(ValidateResourcePack(pack.substr(0, size))) << size;
  }
}

TEST(ResourcePackCheck, SizeDepthAndEntryCountStopAtTheirBounds) {
  std::string padded = EnglishPack();
  // Zeros after the last section do not make a pack invalid, so padding reaches the size limit
  // exactly; one byte more must then fail for its size alone.
  padded.resize(kMaxPackBytes, '\0');
  EXPECT_TRUE(ValidateResourcePack(padded));
  padded.push_back('\0');
  EXPECT_FALSE(ValidateResourcePack(padded));

  // Nested(d) writes d folders, the root among them, with a file in the innermost one. Both sides
  // of the limit are tried, so a bound that is off by one shows up.
  EXPECT_TRUE(ValidateResourcePack(rcc_writer::Nested(kMaxPackDepth)));
  EXPECT_FALSE(ValidateResourcePack(rcc_writer::Nested(kMaxPackDepth + 1)));
  // The root counts as one entry.
  EXPECT_TRUE(ValidateResourcePack(rcc_writer::Flat(kMaxPackNodes - 1)));
  // Flat(n) writes n files and the root, so this pack has kMaxPackNodes + 1 entries, one too many.
  EXPECT_FALSE(ValidateResourcePack(rcc_writer::Flat(kMaxPackNodes)));
}

TEST(ResourcePackCheck, RefusesAFolderThatContainsItself) {
  // Node 1 is a folder whose only child is node 1 again, so a walk that just follows child indexes
  // would not end.
  std::vector<rcc_writer::Node> nodes{{true, 1, 1}, {true, 1, 1}};
  std::string why;
  EXPECT_FALSE(ValidateResourcePack(rcc_writer::Write(nodes), &why));
  // The text tells this refusal apart from the depth limit, which would also stop such a walk.
  EXPECT_EQ(why, "folder loop");
}

TEST(StringTableReader, ReadsIdsTextsAndEscapes) {
  StringMap strings;
  // In the raw string \n and \t are a backslash and a letter; turning them into control characters
  // is the reader's work. Entries with a bad or missing ID are left out without failing the whole
  // table.
  ASSERT_TRUE(ParseStringTable(R"(<?xml version="1.0" encoding="utf-8" ?>
<StringTable>
	<String ID="130">错误\n请输入用户标识</String>
	<String ID="57665">退出(&amp;X)\tCtrl+X</String>
	<String ID="7">a\\n stays \q</String>
	<String ID="130">second of the same id</String>
	<String ID="-1">negative</String>
	<String ID="4294967296">too large</String>
	<String ID="12x">not a number</String>
	<String>no id</String>
	<Other ID="5">other element</Other>
</StringTable>)",
                               strings));
  // The first text for ID 130 wins over the later one. A doubled backslash becomes one and the n
  // after it stays a letter, while the unknown escape \q is kept as written. 4294967296 is one
  // more than 32 bits can hold.
  const StringMap want = {{130, u"错误\n请输入用户标识"}, {57665, u"退出(&X)\tCtrl+X"}, {7, u"a\\n stays \\q"}};
  EXPECT_EQ(strings, want);
}

TEST(StringTableReader, RefusesWhatIsNoStringTable) {
  for (const char* text : {"", "<Menus/>", "<StringTable", "\xFF\xFE garbage"}) {
    StringMap strings;
    EXPECT_FALSE(ParseStringTable(text, strings)) << text;
  }
}

TEST(MenuReader, ReadsPopupsItemsAndSeparatorsAndCapsTheNesting) {
  std::string deep = "<Menus><Menu ID=\"1\">";
  // Two popups more than the cap, so the reader has to drop levels and still find its way back to
  // the second menu.
  for (int i = 0; i < kMaxMenuDepth + 2; ++i) deep += "<Popup Text=\"p\">";
  deep += "<Item ID=\"9\" Text=\"leaf\"/>";
  for (int i = 0; i < kMaxMenuDepth + 2; ++i) deep += "</Popup>";
  // The doubled backslash is for the compiler: the reader receives \t as two characters and makes
  // the tab. The Item without attributes is the separator checked below.
  deep += "</Menu><Menu ID=\"203\"><Item ID=\"57665\" Text=\"退出(&amp;X)\\tCtrl+X\"/><Item/></Menu></Menus>";
  MenuMap menus;
  // Nesting that is too deep is cut off, not refused, so the call still succeeds.
  ASSERT_TRUE(ParseMenus(deep, menus));
  ASSERT_EQ(menus.count(203), 1u);
  const CMenuEntry& tray = menus[203];
  ASSERT_EQ(tray.children.size(), 2u);
  EXPECT_EQ(tray.children[0].id, 57665u);
  EXPECT_EQ(tray.children[0].text, u"退出(&X)\tCtrl+X");
  EXPECT_EQ(tray.children[1].id, 0u);  // separator
  // The menu itself is level 1: popups go down to level kMaxMenuDepth.
  int levels = 0;
  // Follows the first child while it is a popup and counts the steps; the menu itself is not
  // counted.
  for (const CMenuEntry* p = &menus[1]; !p->children.empty() && p->children[0].popup; p = &p->children[0]) ++levels;
  EXPECT_EQ(levels, kMaxMenuDepth - 1);
}

TEST(LayoutTranslation, ReplacesCaptionsAndPageTextsTheGlossaryKnows) {
  Glossary glossary;
  ASSERT_TRUE(ParseGlossary(R"(<Glossary>
	<Term From="文档名称" To="Document"/>
	<Term From="宋体" To="never a caption"/>
	<Term From="第 %p 页" To="Page %p"/>
	<Term To="no source"/>
	<Other From="x" To="y"/>
</Glossary>)",
                            glossary));
  // The Term without From and the element that is no Term are not stored.
  EXPECT_EQ(glossary.size(), 3u);

  XMLDocument layout;
  ASSERT_TRUE(layout.LoadBytes(R"(<GridView>
	<Header><Childrens>
		<Children><HeaderText>文档名称</HeaderText><CellFormat>%H:%M</CellFormat></Children>
		<Children><HeaderText>没有译文</HeaderText><Childrens>
			<Children><HeaderText>文档名称</HeaderText></Children>
		</Childrens></Children>
	</Childrens></Header>
	<Layout><PageCaption Text="第 %p 页"><Font FaceName="宋体" Height="-420"/></PageCaption></Layout>
</GridView>)"));
  // Three replacements: the heading at the top level, the same heading inside the nested
  // Childrens, and the page caption. The heading without a term is not counted, nor is the font
  // name, although the glossary has a term for it.
  EXPECT_EQ(TranslateLayout(layout, glossary), 3u);
  const std::string text = layout.ToUtf8();
  EXPECT_EQ(text.find("文档名称"), std::string::npos) << text;
  EXPECT_NE(text.find("<HeaderText>Document</HeaderText>"), std::string::npos) << text;
  EXPECT_NE(text.find("没有译文"), std::string::npos);
  EXPECT_NE(text.find("Text=\"Page %p\""), std::string::npos) << text;
  EXPECT_NE(text.find("FaceName=\"宋体\""), std::string::npos);  // font names stay
  EXPECT_NE(text.find("%H:%M"), std::string::npos);

  Glossary none;
  EXPECT_FALSE(ParseGlossary("<StringTable/>", none));
}
