/*
 * Checks the member tables themselves: their type words and sizes, the lookup by tag or name, the
 * order in derived records and the text made from a value. Most tests use one sample record and
 * reach its fields through the table, by tag and offset, as the serializer must without knowing
 * the C++ type. The last test has several threads ask for the same table at once, so its record
 * must not be used earlier.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "serialization/FormatProvider.h"
#include "serialization/Serializable.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

struct Sample {
  uint8_t u8 = 255;
  int8_t i8 = -1;
  int32_t i32 = -42;
  uint32_t u32 = 4000000000u;
  int64_t i64 = -5000000000ll;
  double real = 2.5;
  CString text = u"Grüße";
  CDataBuffer blob = CDataBuffer("\x01\xAB\xFF", 3);
  CDataBuffer hexBlob = CDataBuffer("\x01\xAB\xFF", 3);
  TimestampStruct stamp{2015, 4, 9, 18, 33, 50, 0};
  // Left at its default, which is no valid date and is shown as empty text.
  DateStruct invalid;
  std::vector<int32_t> numbers;
  int32_t hidden = 0;
  GUID id = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  VEXA_DECLARE_MEMBERS();
};
// The tags 9 to 22 give 14 entries, a number checked below. The NUL in front of Number marks an
// array whose items are written straight into the parent; the name after it is that of the items.
VEXA_BEGIN_MEMBERS(Sample)
  VEXA_MEMBER(9, u8)
  VEXA_MEMBER(10, i8)
  VEXA_MEMBER(11, i32)
  VEXA_MEMBER(12, u32)
  VEXA_MEMBER(13, i64)
  VEXA_MEMBER(14, real)
  VEXA_MEMBER(15, text)
  VEXA_MEMBER(16, blob)
  VEXA_MEMBER_FLAGS(17, kMemberHex, hexBlob)
  VEXA_MEMBER(18, stamp)
  VEXA_MEMBER(19, invalid)
  VEXA_NAMED_MEMBER(20, "\0Number", numbers)
  VEXA_MEMBER_FLAGS(21, kMemberNeverWritten, hidden)
  VEXA_MEMBER(22, id)
VEXA_END_MEMBERS()

struct Base {
  int32_t a = 1;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(Base)
  VEXA_MEMBER(9, a)
VEXA_END_MEMBERS()

struct Derived : Base {
  int32_t b = 2;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_DERIVED_MEMBERS(Derived, Base)
  VEXA_MEMBER(108, b)
VEXA_END_DERIVED_MEMBERS()

const MemberDescriptor& Entry(int tag) { return *FindMember(GetMemberDescriptors<Sample>(), tag, nullptr); }

// Finds the field as the start of the record plus the offset in its entry. The tag has to be in
// the table, since Entry uses the lookup result without a test.
const void* At(const Sample& s, int tag) { return reinterpret_cast<const char*>(&s) + Entry(tag).offset; }

// The cases show how a type word is built: 0x10000 is added for unsigned, so int32 is 2 and uint32
// 0x10002, and 0x100 for a vector, so a vector of int32 is 0x102. The size is the byte count for
// numbers and the GUID, 0 for strings, buffers and times, and -1 for the vector.
TEST(MemberDescriptor, TablesCarryTheDeducedTypeWordsAndATerminator) {
  struct Case {
    int tag;
    uint32_t type;
    int32_t size;
  } cases[] = {
      {9, 0x10000, 1}, {10, 0, 1}, {11, 2, 4}, {12, 0x10002, 4}, {13, 3, 8}, {14, 5, 8}, {15, 7, 0},
      {16, 9, 0},      {18, 6, 0}, {20, 0x102, -1}, {22, 8, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Entry(c.tag).type, c.type) << c.tag;
    EXPECT_EQ(Entry(c.tag).size, c.size) << c.tag;
  }
  const MemberDescriptor* end = GetMemberDescriptors<Sample>();
  while (!end->IsTerminator()) ++end;
  // The distance to the terminator is the number of members, the one that is never written
  // included.
  EXPECT_EQ(end - GetMemberDescriptors<Sample>(), 14);
  EXPECT_EQ(end->name, nullptr);
  EXPECT_EQ(end->type, static_cast<uint32_t>(kTypeRecord));
  EXPECT_EQ(end->size, 0);
}

TEST(MemberDescriptor, FindsMembersByTagOrByName) {
  const MemberDescriptor* table = GetMemberDescriptors<Sample>();
  EXPECT_EQ(FindMember(table, 15, nullptr)->Name(), std::string("text"));
  EXPECT_EQ(FindMember(table, kTagByName, "text")->Tag(), 15);
  EXPECT_EQ(FindMember(table, kTagByName, "Text"), nullptr);  // case-sensitive
  // An array whose items sit in the parent is found by its item name.
  EXPECT_EQ(FindMember(table, kTagByName, "Number")->Tag(), 20);
  EXPECT_EQ(FindMember(table, kTagByName, nullptr), nullptr);
  EXPECT_EQ(FindMember(table, 99, nullptr), nullptr);
  EXPECT_EQ(FindMember(table, 1, nullptr), nullptr);  // the terminator is not a member
  // The low 16 bits are those of tag 15; the lookup must compare the whole number and not a
  // shortened one.
  EXPECT_EQ(FindMember(table, 0x10000 + 15, nullptr), nullptr);
}

TEST(MemberDescriptor, NeverWrittenMembersAreStillRead) {
  Sample s;
  s.hidden = 77;
  const Bytes body = Encode(s);
  Sample back;
  ASSERT_TRUE(Decode(body, back));
  // The 77 was not in the body, so the new record keeps its own 0.
  EXPECT_EQ(back.hidden, 0);
  ASSERT_TRUE(Decode({21, 1, 5, 1}, back));
  EXPECT_EQ(back.hidden, 5);
}

// The base entries follow in the same table, so a derived record is written flat: 108 1 2, then 9
// 1 1, and a single closing tag for both.
TEST(MemberDescriptor, DerivedTablesListTheirOwnEntriesFirst) {
  const MemberDescriptor* t = GetMemberDescriptors<Derived>();
  EXPECT_EQ(t[0].Tag(), 108);
  EXPECT_EQ(t[1].Tag(), 9);
  EXPECT_TRUE(t[2].IsTerminator());
  EXPECT_EQ(Encode(Derived{}), (Bytes{108, 1, 2, 9, 1, 1, 1}));
}

// A null or empty format gives the default text. In %05d the sign counts towards the width, so -42
// becomes -0042, and %d prints a 64-bit value in full. The same three bytes 01 AB FF appear as
// Base64 text or, with the hex flag, as 01abff.
TEST(MemberDescriptor, ToStringFormatsEveryKindOfValue) {
  const Sample s;
  struct Case {
    int tag;
    const char16_t* format;
    CString expected;
  } cases[] = {
      {9, nullptr, u"255"},
      {10, nullptr, u"-1"},
      {10, u"", u"-1"},
      {11, u"%05d", u"-0042"},
      {12, nullptr, u"4000000000"},
      {12, u"%x", u"ee6b2800"},
      {13, u"[%d]", u"[-5000000000]"},
      {14, nullptr, u"2.500000"},
      {14, u"%.1f", u"2.5"},
      {15, nullptr, u"Grüße"},
      {15, u"<%s>", u"<Grüße>"},
      {16, nullptr, u"Aav/"},
      {17, nullptr, u"01abff"},
      {18, nullptr, u"2015/04/09 18:33:50"},
      {18, u"%d.%m.%Y", u"09.04.2015"},
      {19, nullptr, u""},
      {22, nullptr, u"{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
      // Formats that would read a wrong argument fall back to the default.
      {11, u"%s", u"-42"},
      {11, u"%d %d", u"-42"},
      {11, u"%999999d", u"-42"},
      {15, u"%d", u"Grüße"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MemberDescriptor::ToString(Entry(c.tag), At(s, c.tag), c.format), c.expected)
        << c.tag << " " << (c.format ? Utf16ToUtf8(c.format) : "(null)");
}

// Answers with a fixed text and notes what it was given, so a test can check both the value and
// the way the result is passed back.
class RecordingProvider final : public IFormatProvider {
 public:
  CString Format(const void* value, uint32_t byteLength) override {
    // The value lives only for the call: keep a copy of its first bytes.
    std::memcpy(lastBytes, value, sizeof(lastBytes));
    lastLength = byteLength;
    return u"provided";
  }
  // T must fit into the eight stored bytes and be copyable as plain bytes. The copy avoids reading
  // the array through a pointer of another type.
  template <class T>
  T Last() const {
    T v;
    std::memcpy(&v, lastBytes, sizeof(T));
    return v;
  }
  alignas(8) unsigned char lastBytes[8] = {};
  uint32_t lastLength = 0;
};

TEST(MemberDescriptor, ToStringHandsValuesToAProvider) {
  const Sample s;
  RecordingProvider provider;
  EXPECT_EQ(MemberDescriptor::ToString(Entry(11), At(s, 11), &provider), u"provided");
  EXPECT_EQ(provider.Last<int32_t>(), -42);
  // A number comes with length 0, as its type already tells its size.
  EXPECT_EQ(provider.lastLength, 0u);
  EXPECT_EQ(MemberDescriptor::ToString(Entry(15), At(s, 15), &provider), u"provided");
  // Strings come with their length in bytes: five characters of two bytes each.
  EXPECT_EQ(provider.lastLength, 10u);
  // A date reaches the provider as a CTime.
  MemberDescriptor::ToString(Entry(18), At(s, 18), &provider);
  EXPECT_EQ(provider.Last<CTime>(), CTime(2015, 4, 9, 18, 33, 50));
  // Without a provider the default text.
  EXPECT_EQ(MemberDescriptor::ToString(Entry(9), At(s, 9), static_cast<IFormatProvider*>(nullptr)), u"255");
}

// Used by the next test only. A table is built on first use, so an earlier use elsewhere would
// leave the threads nothing to compete for.
struct LateTable {
  int32_t value = 0;
  CString name;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(LateTable)
  VEXA_MEMBER(9, value)
  VEXA_MEMBER(10, name)
VEXA_END_MEMBERS()

TEST(MemberDescriptor, FirstUseFromManyThreadsBuildsOneTable) {
  // Holds the threads back until all eight are started, so that their first calls fall close
  // together.
  std::atomic<bool> go{false};
  std::vector<const MemberDescriptor*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes only its own slot, so the vector needs no lock; it is read after the
      // joins.
      seen[i] = GetMemberDescriptors<LateTable>();
      LateTable r{i, u"x"};
      // Three bytes for the number (tag, length and one byte, as i is below 128), four for the
      // text and one closing tag. A table seen half built would give another size.
      EXPECT_EQ(Encode(r).size(), 8u);
    });
  go = true;
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
