/*
 * Checks the text and time conversions in both directions: UTF-8 with UTF-16, bytes with Base64
 * and hex, and file times, local times and automation dates with calendar fields. Tables hold the
 * pairs that must survive a round trip, and single checks after them cover input that is repaired
 * or refused. The local time test sets the process's time zone before it builds its first time.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "serialization/Base64.h"
#include "serialization/DateTypes.h"
#include "serialization/OleDateTime.h"
#include "platform/Strings.h"
#include "serialization/Time.h"

namespace {

TEST(Text, Utf8AndUtf16ConvertBothWaysAndRepairBrokenInput) {
  struct Case {
    std::string utf8;
    CString utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"季度报告", u"季度报告"},
      {"\xF0\x9F\x96\xA8", u"\U0001F5A8"},  // a printer, outside the basic plane
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");        // cut off
  // The two bytes are a long spelling of a slash; together they become one replacement character,
  // not a slash.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");       // overlong
  EXPECT_EQ(Utf16ToUtf8(CString(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(Text, Base64AndHexRoundTripAndRejectForeignCharacters) {
  struct Case {
    std::string bytes;
    std::u16string base64, hex;
  } cases[] = {
      {"", u"", u""},
      {"f", u"Zg==", u"66"},
      {"fo", u"Zm8=", u"666f"},
      {"foo", u"Zm9v", u"666f6f"},
      {std::string("\x00\xFF\x10", 3), u"AP8Q", u"00ff10"},
  };
  // The last case has its length given because it starts with a zero byte. Its bits 000000 001111
  // 111100 010000 are the Base64 digits A, P, 8 and Q.
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.base64);
    EXPECT_EQ(HexEncode(c.bytes.data(), c.bytes.size()), c.hex);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(c.base64, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    // The vector still holds the Base64 result, so decoding has to replace its content and not
    // append.
    ASSERT_TRUE(HexDecode(c.hex, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(Base64Decode(u"Zm9v!", out));
  // Nothing may follow the padding.
  EXPECT_FALSE(Base64Decode(u"Zg==Zg", out));
  // An odd number of digits leaves half a byte.
  EXPECT_FALSE(HexDecode(u"abc", out));
  EXPECT_FALSE(HexDecode(u"zz", out));
}

TEST(Time, FileTimesConvertThroughTheCalendar) {
  struct Case {
    uint64_t ticks;
    SystemTime time;
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      // Fields: year, month, day of week, day, hour, minute, second, ms.
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {132539328000000000ull + 1234 * 10000ull, {2021, 1, 5, 1, 0, 0, 1, 234}},
      {125962560000000000ull, {2000, 2, 2, 29, 0, 0, 0, 0}},
  };
  // A tick is 100 ns, counted from 1601, so 1234 * 10000 ticks are 1.234 seconds: second 1,
  // millisecond 234.
  for (const Case& c : cases) {
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime({c.ticks}, st));
    EXPECT_EQ(st, c.time) << c.ticks;
    FileTime back;
    ASSERT_TRUE(SystemTimeToFileTime(c.time, back));
    EXPECT_EQ(back.ticks, c.ticks);
  }
  FileTime out;
  EXPECT_FALSE(SystemTimeToFileTime({2021, 4, 0, 31, 0, 0, 0, 0}, out));  // 31 April
  EXPECT_FALSE(SystemTimeToFileTime({}, out));
  SystemTime st;
  // A count with the top bit set is refused.
  EXPECT_FALSE(FileTimeToSystemTime({0x8000000000000000ull}, st));
}

TEST(Time, LocalTimesAndAutomationDatesKeepTheirFields) {
  setenv("TZ", "Europe/Berlin", 1);
  // Makes the C library take up the new zone before any local time is converted.
  tzset();
  // A summer and a winter time: daylight saving is the system's to decide.
  for (int month : {1, 7}) {
    const CTime t(2015, month, 9, 18, 33, 50);
    ASSERT_TRUE(t.IsValid());
    SystemTime st;
    ASSERT_TRUE(t.GetAsSystemTime(st));
    EXPECT_EQ(st.wMonth, month);
    EXPECT_EQ(st.wHour, 18);
    CTime back;
    FromPacked(ToPacked(t), back);
    EXPECT_EQ(back, t);
  }
  EXPECT_FALSE(CTime(2015, 13, 1, 0, 0, 0).IsValid());
  EXPECT_EQ(CTime(CTime::kInvalid).Format(u"%Y"), u"");
  EXPECT_EQ(ToPacked(CTime(CTime::kInvalid)), PackedDateTime{});

  COleDateTime ole;
  ASSERT_TRUE(ole.SetDateTime(1899, 12, 30, 12, 0, 0));
  // Day 0 is 30 December 1899 and the fraction is the time of day, so noon is 0.5 and 6:00 on day
  // 36526 is 36526.25.
  EXPECT_DOUBLE_EQ(ole.m_dt, 0.5);
  ASSERT_TRUE(ole.SetDateTime(2000, 1, 1, 6, 0, 0));
  EXPECT_DOUBLE_EQ(ole.m_dt, 36526.25);
  SystemTime st;
  ASSERT_TRUE(ole.GetAsSystemTime(st));
  EXPECT_EQ(st, (SystemTime{2000, 1, 6, 1, 6, 0, 0, 0}));
  EXPECT_FALSE(ole.SetDateTime(2000, 2, 30, 0, 0, 0));
  // The refused date has also replaced the earlier valid one, so nothing can be read back.
  EXPECT_FALSE(ole.GetAsSystemTime(st));

  EXPECT_EQ(DateStruct({2024, 2, 28}).AddDays(1), (DateStruct{2024, 2, 29}));
  // 365 days reach the end of 2025 and 365 more the end of 2026; the remaining 270 end on 27
  // September 2027.
  EXPECT_EQ(DateStruct({2024, 12, 31}).AddDays(1000), (DateStruct{2027, 9, 27}));
}

}  // namespace
