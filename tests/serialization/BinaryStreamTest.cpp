/*
 * Checks how records with member tables are turned into bytes and back. Small records isolate one
 * wire rule each, and a large one carries many member types for round trips, truncation and the
 * comparison of fast and generic loops. Encode and Decode do the work in most tests; the expected
 * bytes are written out by hand, so a change that breaks writer and reader alike still shows. The
 * later tests feed damaged, reordered and unknown input and check what the record holds
 * afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "serialization/Serializable.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

// The smallest record: its whole body is the closing tag 01. Nested or in an array it leaves only
// the framing bytes to look at.
struct NoMembers {
  VEXA_DECLARE_MEMBERS();
};
// The table connects tags with fields. Tags 0 and 1 have their own meaning on the wire, as array
// element mark and closing tag, so the members here start at 9.
VEXA_BEGIN_MEMBERS(NoMembers)
VEXA_END_MEMBERS()

struct OneInt {
  int32_t value = 0;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(OneInt)
  VEXA_MEMBER(9, value)
VEXA_END_MEMBERS()

struct OneString {
  CString text;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(OneString)
  VEXA_MEMBER(10, text)
VEXA_END_MEMBERS()

struct Nested {
  NoMembers inner;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(Nested)
  VEXA_MEMBER(9, inner)
VEXA_END_MEMBERS()

struct WithArray {
  std::vector<NoMembers> items;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(WithArray)
  VEXA_MEMBER(11, items)
VEXA_END_MEMBERS()

struct Wide {
  uint64_t big = 0;
  // Signed values travel as their unsigned bit pattern, so -1 takes the full ten bytes, not one.
  int64_t small = 0;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(Wide)
  VEXA_MEMBER(9, big)
  VEXA_MEMBER(10, small)
VEXA_END_MEMBERS()

struct OneBuffer {
  // Can hold an odd number of bytes, which a string of 16-bit characters never writes.
  CDataBuffer data;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(OneBuffer)
  VEXA_MEMBER(11, data)
VEXA_END_MEMBERS()

struct OneTime {
  // Holds no date, but the wire form has room for one; the writer fills in 1971-01-01 and the
  // reader drops it.
  TimeStruct at;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(OneTime)
  VEXA_MEMBER(9, at)
VEXA_END_MEMBERS()

// A record with one of everything, for round trips and faults.
struct Inner {
  int32_t code = 0;
  CString label;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(Inner)
  VEXA_MEMBER(9, code)
  VEXA_MEMBER(10, label)
VEXA_END_MEMBERS()

struct Everything {
  int8_t i8 = 0;
  uint8_t u8 = 0;
  bool flag = false;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  CString wide;
  std::string narrow;
  // Room for seven characters and the closing NUL.
  char16_t fixed[8] = {};
  CDataBuffer bytes;
  DateStruct date;
  TimeStruct time;
  TimestampStruct stamp;
  SystemTime system;
  FileTime file;
  CTime seconds;
  COleDateTime ole;
  Inner inner;
  std::vector<Inner> list;
  // Elements may be null, and a null has to come back as null at the same index.
  std::vector<std::unique_ptr<Inner>> pointers;
  std::vector<int32_t> numbers;
  CString secret;
  GUID id{};
  VEXA_DECLARE_MEMBERS();
};
// Members are written in table order and some tests count on it: i8 comes first, and secret and id
// are the last two. A member added at the end would change the byte counts in
// EveryTruncatedBodyFailsAndKeepsWhatWasRead.
VEXA_BEGIN_MEMBERS(Everything)
  VEXA_MEMBER(9, i8)
  VEXA_MEMBER(10, u8)
  VEXA_MEMBER(11, flag)
  VEXA_MEMBER(12, i16)
  VEXA_MEMBER(13, u16)
  VEXA_MEMBER(14, i32)
  VEXA_MEMBER(15, u32)
  VEXA_MEMBER(16, i64)
  VEXA_MEMBER(17, u64)
  VEXA_MEMBER(18, f32)
  VEXA_MEMBER(19, f64)
  VEXA_MEMBER(20, wide)
  VEXA_MEMBER(21, narrow)
  VEXA_MEMBER(22, fixed)
  VEXA_MEMBER(23, bytes)
  VEXA_MEMBER(24, date)
  VEXA_MEMBER(25, time)
  VEXA_MEMBER(26, stamp)
  VEXA_MEMBER(27, system)
  VEXA_MEMBER(28, file)
  VEXA_MEMBER(29, seconds)
  VEXA_MEMBER(30, ole)
  VEXA_MEMBER(31, inner)
  VEXA_ARRAY_MEMBER(32, list, "Item")
  VEXA_MEMBER(33, pointers)
  VEXA_MEMBER(34, numbers)
  VEXA_MEMBER_FLAGS(35, CipherFlags(0x5C), secret)
  VEXA_MEMBER(36, id)
VEXA_END_MEMBERS()

Everything FilledEverything() {
  Everything e;
  // As an unsigned byte -5 is 251, which needs two varint bytes, FB 01. The truncation test counts
  // on that length.
  e.i8 = -5;
  e.u8 = 250;
  e.flag = true;
  e.i16 = -30000;
  e.u16 = 65000;
  e.i32 = -123456789;
  e.u32 = 4000000000u;
  e.i64 = -9000000000000000000ll;
  e.u64 = 18000000000000000000ull;
  // This value and the next are exact in binary, so they can be compared with plain equality.
  e.f32 = 1.5f;
  e.f64 = -2.25;
  e.wide = u"Grüße 打印";
  e.narrow = "naïve";
  // 14 bytes are the six characters and their NUL; the eighth place keeps its zero.
  std::memcpy(e.fixed, u"Form A", 14);
  e.bytes = CDataBuffer("\x00\x01\xFF", 3);
  e.date = {2024, 2, 29};
  e.time = {23, 59, 58};
  e.stamp = {2015, 4, 9, 18, 33, 50, 999};
  // The third value is the day of the week. It is not written, so a value that differs from a new
  // record's would not survive the round trip.
  e.system = {2020, 12, 0, 31, 1, 2, 3, 456};
  e.file.ticks = 132539328000000000ull;  // 2021-01-01 00:00:00 UTC
  e.seconds = CTime(2019, 7, 1, 12, 0, 0);
  e.ole.SetDateTime(1999, 12, 31, 23, 0, 1);
  e.inner = {7, u"inner"};
  e.list = {{1, u"one"}, {2, u"two"}};
  e.pointers.push_back(std::make_unique<Inner>(Inner{3, u"three"}));
  // A null between real elements must not shift or drop anything when read back.
  e.pointers.push_back(nullptr);
  e.numbers = {0, -1, 300};
  e.secret = u"pa55";
  e.id = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  return e;
}

// Compares field by field so that a failure names the member. An ASSERT here leaves only this
// function; the calling test goes on.
void ExpectSame(const Everything& a, const Everything& b) {
  EXPECT_EQ(a.i8, b.i8);
  EXPECT_EQ(a.u8, b.u8);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.i16, b.i16);
  EXPECT_EQ(a.u16, b.u16);
  EXPECT_EQ(a.i32, b.i32);
  EXPECT_EQ(a.u32, b.u32);
  EXPECT_EQ(a.i64, b.i64);
  EXPECT_EQ(a.u64, b.u64);
  EXPECT_EQ(a.f32, b.f32);
  EXPECT_EQ(a.f64, b.f64);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.narrow, b.narrow);
  // Compared as strings, so only the characters before the first NUL count.
  EXPECT_EQ(CString(a.fixed), CString(b.fixed));
  EXPECT_TRUE(a.bytes == b.bytes);
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.stamp, b.stamp);
  EXPECT_EQ(a.system, b.system);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.seconds, b.seconds);
  EXPECT_EQ(a.ole.m_dt, b.ole.m_dt);
  EXPECT_EQ(a.inner.code, b.inner.code);
  EXPECT_EQ(a.inner.label, b.inner.label);
  // The loop indexes both lists by the size of the first, so unequal sizes must stop here.
  ASSERT_EQ(a.list.size(), b.list.size());
  for (size_t i = 0; i < a.list.size(); ++i) EXPECT_EQ(a.list[i].label, b.list[i].label);
  ASSERT_EQ(a.pointers.size(), b.pointers.size());
  for (size_t i = 0; i < a.pointers.size(); ++i) {
    // Both must be null or both set; otherwise the next lines would follow a null pointer.
    ASSERT_EQ(!a.pointers[i], !b.pointers[i]);
    if (a.pointers[i]) {
      EXPECT_EQ(a.pointers[i]->label, b.pointers[i]->label);
    }
  }
  EXPECT_EQ(a.numbers, b.numbers);
  EXPECT_EQ(a.secret, b.secret);
  EXPECT_TRUE(a.id == b.id);
}

// A member is its tag, its length and its payload, and 01 closes the record. For 300 that is tag
// 09, length 02, then AC 02: the low seven bits 2C with the top bit set because more follows, then
// 2. Since -1 goes out as 0xFFFFFFFF, it takes five bytes.
TEST(BinaryStream, WritesTheDocumentedBytes) {
  struct Case {
    const char* what;
    std::function<Bytes()> encode;
    Bytes expected;
  } cases[] = {
      {"record without members", [] { return Encode(NoMembers{}); }, {0x01}},
      {"int32 300", [] { return Encode(OneInt{300}); }, {0x09, 0x02, 0xAC, 0x02, 0x01}},
      {"int32 -1", [] { return Encode(OneInt{-1}); }, {0x09, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}},
      {"empty string", [] { return Encode(OneString{}); }, {0x0A, 0x00, 0x01}},
      {"string ab", [] { return Encode(OneString{u"ab"}); }, {0x0A, 0x04, 0x61, 0x00, 0x62, 0x00, 0x01}},
      {"nested empty record", [] { return Encode(Nested{}); }, {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x01}},
      {"array of two empty records",
       [] {
         // The expected bytes start with tag 0B and FF FF FF FF 0F, the length -1 that opens a
         // group. Each element is 00, again -1, and its own closing 01. The last two 01 close the
         // array and the outer record.
         WithArray a;
         a.items.resize(2);
         return Encode(a);
       },
       {0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
        0x0F, 0x01, 0x01, 0x01}},
      {"64-bit values with the top bit set take ten bytes",
       [] { return Encode(Wide{0x8000000000000000ull, -1}); },
       {0x09, 0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01,
        0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01}},
      // 08:30:15 on 1971-01-01: year 07B3, month 1, day 1, hour 8, minute 30, second 15 << 16.
      {"time of day", [] { return Encode(OneTime{{8, 30, 15}}); },
       {0x09, 0x08, 0xB3, 0x07, 0x01, 0x01, 0x08, 0x1E, 0x0F, 0x00, 0x01}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encode(), c.expected) << c.what;
}

TEST(BinaryStream, ReadsTheDocumentedBytesBack) {
  OneInt i;
  ASSERT_TRUE(Decode({0x09, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, i));
  EXPECT_EQ(i.value, -1);
  OneString s{u"old"};
  ASSERT_TRUE(Decode({0x0A, 0x04, 0x61, 0x00, 0x62, 0x00, 0x01}, s));
  EXPECT_EQ(s.text, u"ab");
  // A length of zero empties a string. For an array it means something else: the elements stay.
  ASSERT_TRUE(Decode({0x0A, 0x00, 0x01}, s));
  EXPECT_EQ(s.text, u"");
  WithArray a;
  ASSERT_TRUE(Decode({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x00, 0xFF, 0xFF,
                      0xFF, 0xFF, 0x0F, 0x01, 0x01, 0x01},
                     a));
  EXPECT_EQ(a.items.size(), 2u);
  OneTime t;
  // The date part of the eight bytes is not kept; only hour, minute and second come back.
  ASSERT_TRUE(Decode({0x09, 0x08, 0xB3, 0x07, 0x01, 0x01, 0x08, 0x1E, 0x0F, 0x00, 0x01}, t));
  EXPECT_EQ(t.at, (TimeStruct{8, 30, 15}));
}

TEST(BinaryStream, EveryMemberTypeRoundTrips) {
  const Everything original = FilledEverything();
  const Bytes body = Encode(original);
  ASSERT_FALSE(body.empty());
  Everything copy;
  ASSERT_TRUE(Decode(body, copy));
  ExpectSame(original, copy);
  // The day of week is not carried: reading leaves it as it was.
  copy.system.wDayOfWeek = 5;
  ASSERT_TRUE(Decode(body, copy));
  EXPECT_EQ(copy.system.wDayOfWeek, 5);
}

// The record fast paths and the generic loops share the wire rules; this
// holds them to the same bytes and the same records, enciphered and empty
// members included.
TEST(BinaryStream, FastRecordLoopsAgreeWithTheGenericOnes) {
  // An empty and a filled record, because empty members take other branches than filled ones, for
  // example the enciphered string.
  Everything (*const makers[])() = {[] { return Everything{}; }, FilledEverything};
  for (auto make : makers) {
    const Everything record = make();
    const Bytes body = Encode(record);
    ASSERT_FALSE(body.empty());
    // The bytes must be identical, not just readable by the other side.
    EXPECT_EQ(EncodeGeneric(record), body);
    Everything fast, generic;
    ASSERT_TRUE(Decode(body, fast));
    ASSERT_TRUE(DecodeGeneric(body, generic));
    ExpectSame(fast, generic);
    // Two readers that agree could still both be wrong, so the result is also held against the
    // source record.
    ExpectSame(record, fast);
  }
}

// Short payloads are copied in pieces chosen by their length: every length
// up to past the longest piece, as a string (the record fast path) and as a
// buffer (the generic path, odd lengths too), comes out byte for byte.
TEST(BinaryStream, PayloadsOfEveryShortLengthAreCopiedWhole) {
  // The range passes 127, where the length itself grows to two bytes: 140 is written as 8C 01.
  for (uint32_t n = 0; n <= 140; ++n) {
    SCOPED_TRACE(n);
    Bytes payload(n);
    // Since 37 is odd, no value repeats within 256 bytes. A piece copied twice, left out or put in
    // the wrong place therefore changes the result.
    for (uint32_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i * 37 + 1);
    Bytes expected = {11};
    uint8_t length[kMaxVarint32];
    expected.insert(expected.end(), length, length + EncodeVarint32(n, length));
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.push_back(1);

    OneBuffer buffer;
    buffer.data = CDataBuffer(payload.data(), n);
    EXPECT_EQ(Encode(buffer), expected);
    // A string holds two bytes per character, so only even lengths can be tried with it.
    if (n % 2) continue;
    OneString text;
    text.text.assign(reinterpret_cast<const char16_t*>(payload.data()), n / 2);
    // Apart from the tag, string and buffer have the same wire form, so the expected bytes can be
    // used again.
    expected[0] = 10;
    EXPECT_EQ(Encode(text), expected);
  }
}

TEST(BinaryStream, EncipheredMemberTravelsEncipheredWithItsLengthInClear) {
  Everything e;
  e.secret = u"pa55";
  const Bytes body = Encode(e);
  const Bytes clear = {'p', 0, 'a', 0, '5', 0, '5', 0};
  // Reaching end() means the plain characters occur nowhere in the body.
  EXPECT_EQ(std::search(body.begin(), body.end(), clear.begin(), clear.end()), body.end());
  // Tag 35 and the length 8, four characters of two bytes each. Enciphering does not change the
  // length, so a reader can skip the member without knowing the cipher.
  const Bytes header = {35, 8};
  EXPECT_NE(std::search(body.begin(), body.end(), header.begin(), header.end()), body.end());
  // An empty secret is written unchanged.
  e.secret.clear();
  const Bytes empty = Encode(e);
  // Length 0 and directly after it tag 36 of the next member: there is no payload to encipher.
  const Bytes emptySecret = {35, 0, 36};
  EXPECT_NE(std::search(empty.begin(), empty.end(), emptySecret.begin(), emptySecret.end()), empty.end());
}

// A positive length says how many bytes to pass over, a negative one how many groups to leave: FF
// FF FF FF 0F is -1 and FE FF FF FF 0F is -2, so two closing tags are used up. In the nested case
// the skipped record has its own tag 9 with the value 5, which must not end up in the outer value.
TEST(BinaryStream, UnknownMembersAreSkipped) {
  struct Case {
    const char* what;
    Bytes body;
    int32_t expected;
    bool ok;
  } cases[] = {
      {"positive length", {0x0C, 0x03, 0xAA, 0xBB, 0xCC, 0x09, 0x01, 0x07, 0x01}, 7, true},
      {"nested record with an array inside",
       {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09, 0x01, 0x05, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xFF, 0xFF,
        0xFF, 0xFF, 0x0F, 0x01, 0x01, 0x01, 0x09, 0x01, 0x07, 0x01},
       7,
       true},
      {"two groups in one skip", {0x0C, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x01, 0x09, 0x01, 0x07, 0x01}, 7, true},
      {"empty value", {0x0C, 0x00, 0x09, 0x01, 0x07, 0x01}, 7, true},
      {"tag 0 at the top level", {0x00, 0x01, 0x05, 0x09, 0x01, 0x07, 0x01}, 7, true},
      {"skip past the end stops there and the next tag fails", {0x09, 0x01, 0x07, 0x0C, 0x7F, 0x01}, 7, false},
  };
  for (const Case& c : cases) {
    OneInt r;
    EXPECT_EQ(Decode(c.body, r), c.ok) << c.what;
    // Checked for the failing case too, as a member read before the fault keeps its new value.
    EXPECT_EQ(r.value, c.expected) << c.what;
  }
}

TEST(BinaryStream, MembersInAnotherOrderAndDuplicatesAreAccepted) {
  Inner r;
  // Tag 10 comes before tag 9, against the table order, and tag 9 comes twice with 5 and then 6;
  // the last one wins.
  ASSERT_TRUE(Decode({0x0A, 0x02, 'x', 0, 0x09, 0x01, 0x05, 0x09, 0x01, 0x06, 0x01}, r));
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.label, u"x");
}

TEST(BinaryStream, EveryTruncatedBodyFailsAndKeepsWhatWasRead) {
  const Everything original = FilledEverything();
  const Bytes body = Encode(original);
  // Stops one byte short of the whole body, which would decode. Each cut gets a new record, so
  // nothing carries over from a longer or shorter one.
  for (size_t n = 0; n < body.size(); ++n) {
    Everything copy;
    // Start values that differ from the original show whether a member was written at all.
    copy.i8 = 42;
    copy.secret = u"untouched";
    EXPECT_FALSE(Decode(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n)), copy)) << n;
    // The first member (-5: tag, length, two varint bytes) is complete
    // after four bytes; the secret only when no more than the GUID (18
    // bytes) and the end tag are missing.
    EXPECT_EQ(copy.i8, n >= 4 ? original.i8 : 42) << n;
    // A secret that is only partly there leaves the old text alone. With a body of 300 bytes it
    // would be complete from n = 281 on.
    EXPECT_EQ(copy.secret, n >= body.size() - 19 ? original.secret : u"untouched") << n;
  }
}

// FF FF FF FF 07 is the length 0x7FFFFFFF, 2147483647 bytes, in a body of eight. It has to be
// compared with the bytes left before any memory is reserved for it.
TEST(BinaryStream, MalformedLengthsFailWithoutAllocatingThem) {
  struct Case {
    const char* what;
    Bytes body;
  } cases[] = {
      {"string longer than the body", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x61, 0x00}},
      {"array element that is not a record", {0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x02, 0x01}},
      {"varint running off the end", {0x09, 0x05, 0xFF, 0xFF}},
      {"no closing tag", {0x09, 0x01, 0x07}},
  };
  for (const Case& c : cases) {
    OneString s{u"keep"};
    WithArray a;
    OneInt i;
    // Each body is aimed at one of the three record types, and the others may pass over its tag as
    // unknown. The chain ends at the first refusal, so one is enough.
    EXPECT_FALSE(Decode(c.body, s) && Decode(c.body, a) && Decode(c.body, i)) << c.what;
  }
  OneString s{u"keep"};
  EXPECT_FALSE(Decode({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x61, 0x00}, s));
  // The old text stays, because the length is refused before the string is touched.
  EXPECT_EQ(s.text, u"keep");
  WithArray a;
  EXPECT_FALSE(Decode({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x02, 0x01}, a));
}

// The first body claims five bytes and has none left. In the second an element follows its mark 00
// with length 0, where a record needs -1. The newline is part of the second text.
TEST(BinaryStream, FaultsCarryTheFixedMessages) {
  struct Case {
    Bytes body;
    const char* message;
  } cases[] = {
      {{0x0B, 0x05}, "read stream exception"},
      {{0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x01, 0x01}, "except member size.\n"},
  };
  for (const Case& c : cases) {
    const CDataBuffer packet = PacketOf(c.body);
    CIstreamOnPacket in(packet);
    WithArray a;
    try {
      // Called directly because Decode only reports success or failure, and the text of the
      // exception matters here.
      ReadMembersOrThrow(GetMemberDescriptors<WithArray>(), &a, in);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A reader that called itself for each group would need 200000 nested calls and could run out of
// stack; counting the open groups needs no more memory for deep input.
TEST(BinaryStream, DeeplyNestedUnknownGroupsAreSkippedWithoutRecursion) {
  Bytes body;
  for (int i = 0; i < 200000; ++i) body.insert(body.end(), {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  // The first group is an unknown member; all the others sit inside it.
  body.insert(body.end(), 200000, 0x01);
  // The value is found only if the skip ended at exactly the last closing tag, neither before nor
  // after it.
  body.insert(body.end(), {0x09, 0x01, 0x07, 0x01});
  OneInt r;
  EXPECT_TRUE(Decode(body, r));
  EXPECT_EQ(r.value, 7);
}

TEST(BinaryStream, ArraysKeepTheirElementsOnAnEmptyMarker) {
  // Three elements are set up first, so that keeping them can be told apart from reading none.
  WithArray a;
  a.items.resize(3);
  ASSERT_TRUE(Decode({0x0B, 0x00, 0x01}, a));
  EXPECT_EQ(a.items.size(), 3u);
}

TEST(BinaryStream, NarrowAndFixedStringsConvertAndTruncate) {
  Everything e;
  // A fixed array of 8 keeps at most 7 characters and a closing NUL.
  Bytes body = {22, 18};
  // Nine characters, each with a zero high byte, give the 18 bytes announced above. Two of them no
  // longer fit.
  for (char c : std::string("ABCDEFGHI")) body.insert(body.end(), {static_cast<uint8_t>(c), 0});
  body.push_back(0x01);
  ASSERT_TRUE(Decode(body, e));
  EXPECT_EQ(CString(e.fixed), u"ABCDEFG");
  // An odd byte count never overruns the string.
  OneString s;
  // Three bytes are one whole character and half of another. The half is dropped but still
  // consumed, otherwise the closing tag would not be found.
  ASSERT_TRUE(Decode({0x0A, 0x03, 'a', 0, 'b', 0x01}, s));
  EXPECT_EQ(s.text, u"a");
}

}  // namespace
