// Records through the XML streams: the element/attribute shape, the text
// form of each value type, encipherment, and what reading tolerates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serialization/Serializable.h"
#include "platform/Strings.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "serialization/XmlValueText.h"

namespace {

// Both members are attributes in the table below, so a point is written as one childless element
// such as <Where x="3" y="-4" />.
struct CPointRec {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CPointRec&) const = default;
  VEXA_DECLARE_MEMBERS();
};

// Count and Name start with values other than zero or empty, so a test can tell a member the
// reader left alone from one it cleared.
struct CSample {
  int32_t Count = 7;
  uint32_t Flags = 0;
  int8_t Small = 0;
  CString Name = u"default";
  CString Password;
  TimestampStruct When;
  CDataBuffer Blob;
  CPointRec Where;
  std::vector<CPointRec> Points;
  std::vector<std::unique_ptr<CPointRec>> Maybe;
  std::vector<int32_t> Ids;
  int64_t Big = 0;
  double Ratio = 0;
  CString Secret;
  VEXA_DECLARE_MEMBERS();
};

// The Password and Secret texts expected below depend on this value; changing it means working
// both out again.
constexpr uint8_t kTestCipher = 0x5A;

}  // namespace

// Table order is the order of the written elements, so moving an entry changes the expected text.
// The last argument of VEXA_ARRAY_MEMBER names the element of each entry: Points holds Point
// elements, while Maybe, declared without one, repeats its own name.
VEXA_BEGIN_MEMBERS(CPointRec)
VEXA_MEMBER_FLAGS(9, kMemberAttribute, x)
VEXA_MEMBER_FLAGS(10, kMemberAttribute, y)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CSample)
VEXA_MEMBER(9, Count)
VEXA_MEMBER_FLAGS(10, kMemberAttribute | kMemberHex, Flags)
VEXA_MEMBER_FLAGS(11, kMemberAttribute, Small)
VEXA_MEMBER(12, Name)
VEXA_MEMBER_FLAGS(13, CipherFlags(kTestCipher), Password)
VEXA_MEMBER(14, When)
VEXA_MEMBER(15, Blob)
VEXA_MEMBER(16, Where)
VEXA_ARRAY_MEMBER(17, Points, "Point")
VEXA_MEMBER(18, Maybe)
VEXA_ARRAY_MEMBER(19, Ids, "ID")
VEXA_MEMBER(20, Big)
VEXA_MEMBER(21, Ratio)
VEXA_MEMBER_FLAGS(22, CipherFlags(kTestCipher) | kMemberHex, Secret)
VEXA_END_MEMBERS()

namespace {

// Every member gets a value other than its default, so one lost in writing or reading shows up in
// the comparison.
CSample FilledSample() {
  CSample s;
  s.Count = -300;
  s.Flags = 0xBEEF;
  s.Small = -1;
  // Needs escaping for the quote and the angle brackets, and U+5B8B leaves as the three UTF-8
  // bytes E5 AE 8B.
  s.Name = u"a\"b <\u5B8B>";
  s.Password = u"p@ss";
  s.When = {2015, 4, 9, 18, 33, 50, 0};
  s.Blob = CDataBuffer("\x01\x02\x03", 3);
  s.Where = {3, -4};
  s.Points = {{1, 2}, {5, 6}};
  s.Maybe.push_back(std::make_unique<CPointRec>(CPointRec{8, 9}));
  // A null entry is written as an empty element and read back as null, so the array keeps its
  // length and positions.
  s.Maybe.push_back(nullptr);
  s.Ids = {10, 20};
  // Does not fit in 32 bits, so a narrowed conversion would change it.
  s.Big = -9000000000LL;
  s.Ratio = 0.5;
  s.Secret = u"k";
  return s;
}

// EXPECT, not ASSERT, because ASSERT needs a function returning void; after a failed write the
// text made so far is still returned.
std::string WriteXml(const CSample& s) {
  COstreamOnXml out(u"Sample");
  EXPECT_TRUE(WriteMembers(s, out));
  return out.GetDocument().ToUtf8();
}

// The sample is not reset first: members the text does not mention keep what the caller put there.
// If the document does not open, no member is read.
bool ReadXml(const std::string& xml, CSample& s, const char16_t* root = nullptr) {
  CIstreamOnXml in;
  return in.OpenBytes(xml, root) && ReadMembers(s, in);
}

}  // namespace

TEST(XmlStreams, WritesElementsAttributesAndArraysInTableOrder) {
  // Flags and Small stand second and third in the table but go into the start tag, ahead of Count.
  // The enciphered text covers the UTF-16 bytes without a terminator: four characters give 8 bytes
  // in Base64, and the single one of Secret gives 2 bytes, four hex digits.
  EXPECT_EQ(WriteXml(FilledSample()),
            "<Sample Flags=\"beef\" Small=\"-1\">\n"
            "\t<Count>-300</Count>\n"
            "\t<Name>a&quot;b &lt;\xE5\xAE\x8B&gt;</Name>\n"
            "\t<Password>/4K18YmYrTE=</Password>\n"
            "\t<When>2015-04-09T18:33:50.0</When>\n"
            "\t<Blob>AQID</Blob>\n"
            "\t<Where x=\"3\" y=\"-4\" />\n"
            "\t<Points>\n"
            "\t\t<Point x=\"1\" y=\"2\" />\n"
            "\t\t<Point x=\"5\" y=\"6\" />\n"
            "\t</Points>\n"
            "\t<Maybe>\n"
            "\t\t<Maybe x=\"8\" y=\"9\" />\n"
            "\t\t<Maybe />\n"
            "\t</Maybe>\n"
            "\t<Ids>\n"
            "\t\t<ID>10</ID>\n"
            "\t\t<ID>20</ID>\n"
            "\t</Ids>\n"
            "\t<Big>-9000000000</Big>\n"
            "\t<Ratio>0.5</Ratio>\n"
            "\t<Secret>e482</Secret>\n"
            "</Sample>\n");
}

TEST(XmlStreams, ReadsBackWhatItWrote) {
  const CSample original = FilledSample();
  const std::string xml = WriteXml(original);
  CSample back;
  // Old entries are put in first: a reader that appended instead of replacing would end with three
  // points and five ids.
  back.Points = {{99, 99}};
  back.Ids = {1, 2, 3};
  ASSERT_TRUE(ReadXml(xml, back));
  EXPECT_EQ(back.Count, original.Count);
  EXPECT_EQ(back.Flags, original.Flags);
  EXPECT_EQ(back.Small, original.Small);
  EXPECT_EQ(back.Name, original.Name);
  EXPECT_EQ(back.Password, u"p@ss");
  EXPECT_EQ(back.When, original.When);
  EXPECT_EQ(back.Blob, original.Blob);
  EXPECT_EQ(back.Where, original.Where);
  EXPECT_EQ(back.Points, original.Points);
  ASSERT_EQ(back.Maybe.size(), 2u);
  ASSERT_NE(back.Maybe[0], nullptr);
  EXPECT_EQ(*back.Maybe[0], (CPointRec{8, 9}));
  EXPECT_EQ(back.Maybe[1], nullptr);
  EXPECT_EQ(back.Ids, original.Ids);
  EXPECT_EQ(back.Big, original.Big);
  EXPECT_EQ(back.Ratio, original.Ratio);
  EXPECT_EQ(back.Secret, u"k");
  // The same text again: nothing was lost on the way.
  EXPECT_EQ(WriteXml(back), xml);
}

TEST(XmlStreams, EmptyAndMissingItemsKeepTheirValues) {
  CSample s;
  s.Where = {1, 2};
  s.Points = {{3, 4}};
  // An empty attribute, blank text, an empty element and a record without attributes all count as
  // no value, and an unknown element is skipped with its children.
  ASSERT_TRUE(ReadXml("<x Small=\"\"><Count>  \n </Count><Name/><Where /><Unknown><a/></Unknown></x>", s));
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Small, 0);
  EXPECT_EQ(s.Name, u"default");
  EXPECT_EQ(s.Where, (CPointRec{1, 2}));
  EXPECT_EQ(s.Points, (std::vector<CPointRec>{{3, 4}}));
  // An empty array element empties the array, as the writer's shape of an
  // empty array means.
  ASSERT_TRUE(ReadXml("<x><Points /><Count>1</Count><Count>2</Count></x>", s));
  EXPECT_TRUE(s.Points.empty());
  // A repeated element is no error; the last one wins.
  EXPECT_EQ(s.Count, 2);
}

TEST(XmlStreams, ParsesLenientTextForms) {
  struct Case {
    const char* xml;
    int32_t count;
    uint32_t flags;
    int64_t big;
  };
  // Digits are taken up to the first other character, so 12abc gives 12 and abc gives 0, unlike
  // blank text, which keeps the 7. Too large a number wraps to the member's width: 4294967297 is
  // 2^32 + 1 and gives 1, and 2^64 - 1 gives -1. Hex takes either case, with or without 0x.
  const Case cases[] = {
      {"<x><Count>12abc</Count></x>", 12, 0, 0},
      {"<x><Count>abc</Count></x>", 0, 0, 0},
      {"<x><Count> -5</Count><Big>18446744073709551615</Big></x>", -5, 0, -1},
      {"<x Flags=\"FFFFFFFF\"><Count>4294967297</Count></x>", 1, 0xFFFFFFFF, 0},
      {"<x Flags=\"0x1f\"/>", 7, 0x1F, 0},
  };
  for (const Case& c : cases) {
    // A new sample for each row, since the last row expects the default Count.
    CSample s;
    ASSERT_TRUE(ReadXml(c.xml, s)) << c.xml;
    EXPECT_EQ(s.Count, c.count) << c.xml;
    EXPECT_EQ(s.Flags, c.flags) << c.xml;
    EXPECT_EQ(s.Big, c.big) << c.xml;
  }
  CSample s;
  ASSERT_TRUE(ReadXml("<x><When>2015-04-09</When><Blob>not base64!</Blob><Ratio>2.5e3</Ratio></x>", s));
  EXPECT_EQ(s.When, (TimestampStruct{2015, 4, 9, 0, 0, 0, 0}));
  EXPECT_EQ(s.Blob.GetLength(), 0u);
  EXPECT_EQ(s.Ratio, 2500.0);
  ASSERT_TRUE(ReadXml("<x><When>junk</When></x>", s));
  // An unreadable date replaces the one read just before with 1900-01-01; it does not keep the old
  // value.
  EXPECT_EQ(s.When, (TimestampStruct{1900, 1, 1, 0, 0, 0, 0}));
}

TEST(XmlStreams, TheEncipheredPasswordNeverAppearsInClear) {
  CSample s;
  s.Password = u"hunter2";
  const std::string xml = WriteXml(s);
  EXPECT_EQ(xml.find("hunter2"), std::string::npos);
  CSample back;
  ASSERT_TRUE(ReadXml(xml, back));
  EXPECT_EQ(back.Password, u"hunter2");
  // Text that is not Base64 is not taken as a password.
  back.Password = u"kept";
  ASSERT_TRUE(ReadXml("<x><Password>%%%</Password></x>", back));
  EXPECT_EQ(back.Password, u"kept");
}

TEST(XmlStreams, ListsTheTypeAttributeFirstThenAttributesThenElements) {
  CIstreamOnXml in;
  ASSERT_TRUE(in.OpenBytes("<r A=\"1\" Type=\"2\"><!--c--><B/><C/></r>", nullptr));
  std::vector<std::string> names;
  const char* name = nullptr;
  while (in.ReadTag(&name) == kTagByName) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "A", "B", "C"}));
  // The loop's last call already reported the end of the record, so one more throws instead of
  // reporting it again.
  EXPECT_THROW(in.ReadTag(&name), std::runtime_error);  // past the record's end
}

TEST(XmlStreams, SelectsTheRecordByRootPath) {
  const std::string xml = "<?xml version=\"1.0\"?><!--first--><other><Count>1</Count><Sub><Count>2</Count></Sub></other>";
  struct Case {
    const char16_t* root;
    bool opens;
    int32_t count;
  };
  // The path starts with the document element's own name and is split at backslashes. Null selects
  // the document element, past the declaration and the comment; an empty path also opens but finds
  // no Count, so the 7 stays.
  const Case cases[] = {{nullptr, true, 1}, {u"other\\Sub", true, 2}, {u"other\\Missing", false, 7}, {u"", true, 7}};
  for (const Case& c : cases) {
    CSample s;
    CIstreamOnXml in;
    ASSERT_EQ(in.OpenBytes(xml, c.root), c.opens);
    if (c.opens) {
      EXPECT_TRUE(ReadMembers(s, in));
    }
    EXPECT_EQ(s.Count, c.count);
  }
  CIstreamOnXml in;
  EXPECT_FALSE(in.OpenBytes("", nullptr));
  EXPECT_FALSE(in.Open("/nonexistent/file.xml", nullptr));
}

TEST(XmlValueText, FormatsEachTypeAndParsesItBack) {
  struct Case {
    uint32_t type;
    uint32_t flags;
    std::vector<uint8_t> bytes;
    std::u16string text;
  };
  // Numbers lie in memory low byte first, so CD AB reads abcd. The type's unsigned bit decides
  // whether FF is -1 or 255, while hex shows the bare bits without a sign. Milliseconds are not
  // padded: 4 ms is written .4, not .004. In a GUID the first three groups are low byte first and
  // the last eight bytes stay in order.
  const Case cases[] = {
      {kTypeInt8, 0, {0xFF}, u"-1"},
      {kTypeInt8 | kTypeUnsigned, 0, {0xFF}, u"255"},
      {kTypeInt16, kMemberHex, {0xCD, 0xAB}, u"abcd"},
      {kTypeInt32, kMemberHex, {0xFF, 0xFF, 0xFF, 0xFF}, u"ffffffff"},
      {kTypeInt32 | kTypeUnsigned, 0, {0xFF, 0xFF, 0xFF, 0xFF}, u"4294967295"},
      {kTypeInt64, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, u"-9223372036854775808"},
      {kTypeInt64 | kTypeUnsigned, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, u"18446744073709551615"},
      {kTypeFloat, 0, {0x00, 0x00, 0xC0, 0x3F}, u"1.5"},
      {kTypeDouble, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, u"1"},
      // 2015-04-09 18:33:50.004: second 50 in bits 16-21, 4 ms in bits 22-31.
      {kTypeDateTime, 0, {0xDF, 0x07, 4, 9, 18, 33, 0x32, 0x01}, u"2015-04-09T18:33:50.4"},
      {kTypeGuid, 0, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4},
       u"{12345678-1234-5678-9ABC-DEF001020304}"},
      {kTypeBuffer, 0, {0xDE, 0xAD, 0xBE, 0xEF}, u"3q2+7w=="},
      {kTypeBuffer, kMemberHex, {0xDE, 0xAD, 0xBE, 0xEF}, u"deadbeef"},
  };
  for (const Case& c : cases) {
    const MemberDescriptor d{9 | c.flags, "v\0", 0, 0, c.type, &kNoTraits};
    EXPECT_EQ(xmltext::Format(d, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.text)
        << Utf16ToUtf8(c.text);
    CIstreamBase::streambuf sink;
    xmltext::Parse(d, c.text, sink);
    // Must stop the test on a wrong length, because the vector below is built over the sink's
    // memory from that length.
    ASSERT_EQ(sink.GetLength(), static_cast<int32_t>(c.bytes.size())) << Utf16ToUtf8(c.text);
    const auto* p = static_cast<const uint8_t*>(sink.GetAddress());
    EXPECT_EQ(std::vector<uint8_t>(p, p + sink.GetLength()), c.bytes) << Utf16ToUtf8(c.text);
  }
}
