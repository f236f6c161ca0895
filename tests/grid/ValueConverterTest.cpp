// The named converters: each one's texts for its codes and edges, the
// registry's order, lookup and idempotence, and the converted cells of a
// shipped layout in both languages.
#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <string>
#include <vector>

#include "grid/ColumnBindings.h"
#include "grid/GridViewImpl.h"
#include "grid/ValueConverters.h"
#include "records/Jobinfo.h"
#include "resources/LanguageIds.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "platform/UserPaths.h"
#include "settings/SettingsFile.h"

namespace {

// One converter input: the bytes of the member's storage.
struct Value {
  // Raw object bytes, not text: zero bytes inside a number are ordinary content, so the size comes
  // from the type or from length, not from a terminator.
  std::string bytes;
  uint32_t length = 0;  // byte length, strings only
};
// T has to be the type the converter reads from the member, because exactly sizeof(T) bytes are
// stored: the table uses uint64_t for file sizes and uint8_t for TranTypeConverter. length stays 0
// for these scalars.
template <typename T>
Value Of(T v) {
  Value value;
  value.bytes.resize(sizeof(T));
  std::memcpy(value.bytes.data(), &v, sizeof(T));
  return value;
}
// length counts bytes, two for each UTF-16 unit, so u"noext" gives 10. An empty path gives length
// 0 with a data pointer that is still not null, which is a different input from the null one
// tested below.
Value Path(std::u16string text) {
  Value value;
  value.bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  value.length = static_cast<uint32_t>(value.bytes.size());
  return value;
}

// The texts the program passes: the selected resource instance's.
ConverterTexts ResourceTexts() {
  // The instance is looked up inside the lambda, on each call, and nothing is captured. Converters
  // registered once therefore follow a later language change, which the BoundCells test relies on.
  return {[](uint32_t id) { return GetResourceInstance().String(id).toStdU16String(); },
          [](uint32_t langId) { return resources::LocaleFromLangId(langId); }};
}

class ValueConverterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once before the first test of the suite. The Chinese texts in the table are those of
    // the built-in resources, so these must be the selected instance when the converters format.
    SelectBuiltinResources();
    RegisterValueConverters(ResourceTexts());
  }
  static std::u16string Format(const char* name, const Value& v) {
    IFormatProvider* converter = FindValueConverter(name);
    // A visible marker, because many rows expect an empty text and a missing converter would
    // otherwise pass them.
    if (!converter) return u"<unregistered>";
    return converter->FormatString(v.bytes.data(), v.length);
  }
};

// Some rows show a rule by their numbers. INT32_MIN / 100 is -21474836.48, but a float of that
// size moves in steps of 2, hence -21474836.00. 1048575 bytes are below 1024 * 1024, so the unit
// stays KB and 1023.999 rounds up to 1024.00. 3 << 39 is 1.5 * 2^40. Capabilities are bits: 15
// sets print 1, scan 2, copy 4 and colour 8, 10 is 2 + 8, and 16 has no text.
TEST_F(ValueConverterTest, EachConverterGivesItsTexts) {
  struct Case {
    const char* name;
    Value value;
    const char* text;  // UTF-8
  } cases[] = {
      {"SexConverter", Of<int32_t>(0), "男"},
      {"SexConverter", Of<int32_t>(1), "女"},
      {"SexConverter", Of<int32_t>(2), ""},
      {"CurrencyConverter", Of<int32_t>(1234), "12.34"},
      {"CurrencyConverter", Of<int32_t>(0), "0.00"},
      {"CurrencyConverter", Of<int32_t>(-50), "-0.50"},
      {"CurrencyConverter", Of<int32_t>(INT32_MIN), "-21474836.00"},  // single precision
      {"DuplexConverter", Of<int32_t>(1), "无"},
      {"DuplexConverter", Of<int32_t>(2), "长边翻转"},
      {"DuplexConverter", Of<int32_t>(3), "短边翻转"},
      {"DuplexConverter", Of<int32_t>(0), "—"},  // left to the printer: not blank
      {"DuplexConverter", Of<int32_t>(4), ""},
      {"ColorConverter", Of<int32_t>(1), "黑白"},
      {"ColorConverter", Of<int32_t>(2), "彩色"},
      {"ColorConverter", Of<int32_t>(3), ""},
      {"ColorConverter", Of<int32_t>(0), "—"},
      {"OrientationConverter", Of<int32_t>(1), "纵向"},
      {"OrientationConverter", Of<int32_t>(2), "横向"},
      {"OrientationConverter", Of<int32_t>(0), "—"},
      {"OrientationConverter", Of<int32_t>(3), ""},
      {"PagenameConverter", Path(u"C:\\Users\\lp\\Temp\\PAGE0001.PNG"), "PAGE0001"},
      {"PagenameConverter", Path(u"/var/tmp/vexa/页面.2.png"), "页面.2"},
      {"PagenameConverter", Path(u"noext"), "noext"},
      {"PagenameConverter", Path(u""), ""},
      {"PagenameConverter", Path(u"/x/" + std::u16string(260, u'a') + u".png"), nullptr},  // 260 a, below
      {"PagenameConverter", Path(u"/x/" + std::u16string(261, u'a') + u".png"), nullptr},
      {"JobtypeConverter", Of<int32_t>(0), "打印"},
      {"JobtypeConverter", Of<int32_t>(1), "复印"},
      {"JobtypeConverter", Of<int32_t>(2), "扫描"},
      {"JobtypeConverter", Of<int32_t>(3), ""},
      {"DoctypeConverter", Of<int32_t>(1), ""},
      {"DoctypeConverter", Of<int32_t>(2), "已打印"},
      {"DoctypeConverter", Of<int32_t>(3), "已扫描"},
      {"DoctypeConverter", Of<int32_t>(4), "已复印"},
      {"FileSizeConverter", Of<uint64_t>(0), "0 B"},
      {"FileSizeConverter", Of<uint64_t>(1023), "1023 B"},
      {"FileSizeConverter", Of<uint64_t>(1024), "1.00 KB"},
      {"FileSizeConverter", Of<uint64_t>(1048575), "1024.00 KB"},
      {"FileSizeConverter", Of<uint64_t>(1048576), "1.00 MB"},
      {"FileSizeConverter", Of<uint64_t>(1ull << 30), "1.00 GB"},
      {"FileSizeConverter", Of<uint64_t>(3ull << 39), "1.50 TB"},
      {"MfpCapsConverter", Of<int32_t>(15), "打印 扫描 复印 彩色"},
      {"MfpCapsConverter", Of<int32_t>(10), "扫描 彩色"},
      {"MfpCapsConverter", Of<int32_t>(0), ""},
      {"MfpCapsConverter", Of<int32_t>(16), ""},
      {"PasswordConverter", Of<int32_t>(0), "********"},
      {"DownloadedConverter", Of<int32_t>(4), "是"},
      {"DownloadedConverter", Of<int32_t>(0x0102), ""},  // only the low byte counts
      {"JobDeleted", Of<int32_t>(2), "是"},
      {"JobDeleted", Of<int32_t>(4), ""},
      {"LangIDConverter", Of<uint32_t>(0), "默认语言"},
      {"LangIDConverter", Of<uint32_t>(0x0409), "American English (United States)"},
      {"LangIDConverter", Of<uint32_t>(0x7777), ""},
      {"TranTypeConverter", Of<uint8_t>(0), "消费"},
      {"TranTypeConverter", Of<uint8_t>(1), "扣欠"},
      {"TranTypeConverter", Of<uint8_t>(2), "转帐"},
      {"TranTypeConverter", Of<uint8_t>(3), "存款"},
      {"TranTypeConverter", Of<uint8_t>(4), "退款"},
      {"TranTypeConverter", Of<uint8_t>(5), "清零"},
      {"TranTypeConverter", Of<uint8_t>(6), ""},
  };
  for (const Case& c : cases) {
    const std::u16string got = Format(c.name, c.value);
    // A null text marks the two long paths. Names of 260 and 261 letters must both come out as
    // 260, so the second proves the cut and the first that nothing is lost at the limit.
    if (!c.text) {
      EXPECT_EQ(got, std::u16string(260, u'a')) << c.name;
      continue;
    }
    // Compared as QString so that a failure prints readable text instead of UTF-16 units.
    EXPECT_EQ(QString::fromStdU16String(got), QString::fromUtf8(c.text)) << c.name;
  }
}

// The fixture's helper passes a non-null pointer for every Value, so null goes straight to the
// converter here. The names must be registered, as the lookup result is used without a check.
TEST_F(ValueConverterTest, NullValueGivesEmptyText) {
  for (const char* name : {"SexConverter", "CurrencyConverter", "PagenameConverter", "FileSizeConverter",
                           "MfpCapsConverter", "DownloadedConverter", "LangIDConverter", "TranTypeConverter"}) {
    EXPECT_TRUE(FindValueConverter(name)->Format(nullptr, 0).empty()) << name;
  }
}

TEST_F(ValueConverterTest, RegistryKnowsTheFifteenNamesExactlyAndKeepsTheFirstInstance) {
  const char* names[] = {"SexConverter",      "CurrencyConverter",  "DuplexConverter",   "ColorConverter",
                         "OrientationConverter", "PagenameConverter", "JobtypeConverter", "DoctypeConverter",
                         "FileSizeConverter", "MfpCapsConverter",   "PasswordConverter", "DownloadedConverter",
                         "LangIDConverter",   "JobDeleted",         "TranTypeConverter"};
  // Taken before the second registration, so the comparison below is by address: an equal but
  // newly made converter would fail it.
  std::vector<IFormatProvider*> first;
  for (const char* name : names) {
    first.push_back(FindValueConverter(name));
    EXPECT_NE(first.back(), nullptr) << name;
  }
  RegisterValueConverters(ResourceTexts());
  // Registering a known name again reports success and still leaves the first instance in place.
  EXPECT_TRUE(RegisterValueConverter("CurrencyConverter"));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(FindValueConverter(names[i]), first[i]) << names[i];

  // Names match whole and by case. "JobDeleted" is registered without the suffix the others carry,
  // so the suffixed form is unknown. Registering an unknown name is refused.
  for (const char* name : {"currencyconverter", "JobDeletedConverter", "", "Converter"}) {
    EXPECT_EQ(FindValueConverter(name), nullptr) << name;
    EXPECT_FALSE(RegisterValueConverter(name)) << name;
  }
}

}  // namespace

// The shipped job-list layout, read through the selected resource instance,
// bound to a job with the registered converters: captions and cell texts
// follow the language of the instance.

namespace {

// Stands outside the fixture, so it registers the converters itself and can run alone or after the
// other tests.
TEST(BoundCells, LayoutCaptionsAndConvertedTextsFollowTheLanguage) {
  RegisterValueConverters(ResourceTexts());
  CJobinfo job;
  // Codes 2 and 3 are the ones the table above gives as colour and flip on short edge, so the
  // Chinese round must show the same texts.
  job.Docname = u"报告";
  job.Color = 2;
  job.Duplex = 3;
  struct Case {
    uint32_t lang;
    const char* colorCaption;
    const char* colorText;
    const char* duplexText;
  } cases[] = {{0x0804, "颜色", "彩色", "短边翻转"}, {0x0409, "Colour", "Colour", "Flip on short edge"}};
  for (const Case& c : cases) {
    // The language has to be selected before the layout is loaded, since the captions come with
    // the layout. The converted texts are fetched later, when a cell is formatted. Grid and
    // bindings are made anew for each language.
    SelectLanguage(platform::ExecutablePath(), c.lang);
    CGridViewImpl grid;
    ASSERT_TRUE(grid.LoadLayout(217)) << c.lang;
    CColumnBindings bindings;
    // The lookup function is handed over so that the binding can resolve the converter names the
    // layout gives. Cells are then addressed by leaf index, the same index the loop below uses.
    bindings.Bind<CJobinfo>(grid.GetColumns(), FindValueConverter);
    const CGridColumns& columns = grid.GetColumns();
    // Counts the columns checked. Without it a layout that lacks Color or Duplex would pass, as
    // neither branch would run.
    int found = 0;
    for (int i = 0; i < columns.LeafCount(); ++i) {
      CString text;
      const CGridColumn& leaf = columns.Leaf(i);
      if (leaf.DataMemberBinding == u"Color") {
        EXPECT_EQ(QString::fromStdU16String(leaf.HeaderText), QString::fromUtf8(c.colorCaption));
        ASSERT_TRUE(bindings.Format(i, &job, text));
        EXPECT_EQ(QString::fromStdU16String(text), QString::fromUtf8(c.colorText));
        ++found;
      } else if (leaf.DataMemberBinding == u"Duplex") {
        ASSERT_TRUE(bindings.Format(i, &job, text));
        EXPECT_EQ(QString::fromStdU16String(text), QString::fromUtf8(c.duplexText));
        ++found;
      }
    }
    EXPECT_EQ(found, 2) << c.lang;
  }
  // The selected instance is shared by the whole process and the last round leaves English
  // selected, so the built-in one is put back for tests that run later.
  SelectBuiltinResources();
}

}  // namespace
