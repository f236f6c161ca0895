/*
 * Checks the wire form of the records by building a body from each record type's member table,
 * decoding it and taking the encoded result apart again. FilledBody writes the input with
 * ValueFor's values, and Members and Decipher undo the output, so the expected bytes come from
 * helpers here and not from the writer under test. CheckRoundTrip joins these steps and also holds
 * the generic reader and writer against the packet streams. The later tests pin down what a
 * table-driven check cannot see: the order of tags, nested content, the enciphered password and
 * the defaults of members a body leaves out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "records/DocFile.h"
#include "records/ExcLog.h"
#include "records/ExtraValue.h"
#include "records/FileTransferRecords.h"
#include "records/FixedPage.h"
#include "records/Forminfo.h"
#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/JobTicket.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/MfpStatus.h"
#include "records/PageFormat.h"
#include "records/Price.h"
#include "records/Requests.h"
#include "records/ResString.h"
#include "records/Terminfo.h"
#include "records/TranFlow.h"
#include "records/UpgradePack.h"
#include "records/Userinfo.h"
#include "serialization/BinaryVarint.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

// Encodes into a buffer of the longest possible size, then appends just the bytes EncodeVarint32
// says it used.
void PutVarint(Bytes& out, uint32_t v) {
  uint8_t b[kMaxVarint32];
  out.insert(out.end(), b, b + EncodeVarint32(v, b));
}

// A distinct value for every member, by tag, in the member's wire form.
// Dates fall on 1971-01-01 so that every date type keeps them.
Bytes ValueFor(const MemberDescriptor& d) {
  Bytes v;
  const uint32_t tag = static_cast<uint32_t>(d.Tag());
  switch (d.TypeCode()) {
    case kTypeInt8: PutVarint(v, tag); break;
    // Tag 9 gives 900, which no longer fits in one byte; the product stays within a signed 16-bit
    // member up to tag 327.
    case kTypeInt16: PutVarint(v, tag * 100); break;
    // Tag 9 gives 900001, which needs more than 16 bits, so a member cut to a shorter type would
    // come back changed.
    case kTypeInt32: PutVarint(v, tag * 100000 + 1); break;
    case kTypeInt64: {
      // PutVarint takes 32 bits, so this value is encoded directly: tag 9 gives 9000000000007,
      // which would lose its upper half there.
      uint8_t b[kMaxVarint64];
      v.assign(b, b + EncodeVarint64(tag * 1000000000000ull + 7, b));
      break;
    }
    case kTypeDateTime: {
      // The time differs by tag while the date stays fixed: tag 9 gives 09:09:03, since 9 * 7 % 60
      // is 3.
      PackedDateTime p{1971, 1, 1, static_cast<uint8_t>(tag % 24), static_cast<uint8_t>(tag % 60),
                       static_cast<uint8_t>(tag * 7 % 60), 0};
      v.resize(8);
      p.Store(v.data());
      break;
    }
    case kTypeString:
      // Each UTF-16 unit goes out low byte first, so tag 14 becomes v14é in eight bytes.
      for (char16_t c : u"v" + Utf8ToUtf16(std::to_string(tag)) + u"é") v.insert(v.end(), {uint8_t(c), uint8_t(c >> 8)});
      break;
    // The zero in the middle would expose code that treats a buffer as a terminated string.
    case kTypeBuffer: v = {static_cast<uint8_t>(tag), 0, 255}; break;
    default: break;
  }
  return v;
}

// A flat member is a length and that many bytes; the others carry nested content closed by an end
// tag and have no value from ValueFor.
bool IsFlat(const MemberDescriptor& d) { return !d.IsArray() && d.TypeCode() != kTypeRecord; }

// A body with every flat member set, nested records and arrays empty, and
// an unknown member in front that the reader must skip.
Bytes FilledBody(const MemberDescriptor* table) {
  Bytes body;
  // 200 takes two varint bytes, C8 01, followed by length 3 and the payload 1, 2, 3. A reader that
  // dropped the tag and length but not the payload would take the first 1 for the end tag and
  // stop. No table checked here may use tag 200.
  PutVarint(body, 200);
  body.insert(body.end(), {3, 1, 2, 3});
  for (const MemberDescriptor* d = table; !d->IsTerminator(); ++d) {
    PutVarint(body, static_cast<uint32_t>(d->Tag()));
    if (!IsFlat(*d)) {
      // Read as a signed number this length is -1, the mark of nested content. The end tag right
      // after it leaves the record or array empty.
      PutVarint(body, 0xFFFFFFFFu);
      body.push_back(0x01);
      continue;
    }
    Bytes v = ValueFor(*d);
    if (d->TypeCode() <= kTypeInt64) {
      PutVarint(body, static_cast<uint32_t>(v.size()));
    } else {
      if (d->CipherByte()) {
        // The cipher byte is the last of four key bytes. A new CRC4Crypto for each member keeps
        // state from carrying over to the next, which Decipher relies on, and enciphering in place
        // leaves the length as it was.
        const uint8_t key[4] = {0, 0, 0, d->CipherByte()};
        CRC4Crypto(key, 4).Encrypt(v.data(), v.data(), v.size());
      }
      PutVarint(body, static_cast<uint32_t>(v.size()));
    }
    body.insert(body.end(), v.begin(), v.end());
  }
  body.push_back(0x01);
  return body;
}

// Top-level members of a body in order: tag and value bytes (after the
// length; nested content up to its end tag).
std::vector<std::pair<int, Bytes>> Members(const Bytes& body) {
  std::vector<std::pair<int, Bytes>> out;
  size_t i = 0;
  // Reads seven bits at a time, lowest first, for at most five bytes: C8 01 gives 72 + (1 << 7) =
  // 200. at() throws when the body ends too early, so a malformed body fails the test instead of
  // being read past its end.
  auto varint = [&] {
    uint32_t r = 0;
    for (int k = 0; k < 5; ++k) {
      const uint8_t b = body.at(i++);
      r |= static_cast<uint32_t>(b & 0x7F) << (7 * k);
      if (!(b & 0x80)) break;
    }
    return r;
  };
  for (;;) {
    const int tag = static_cast<int>(varint());
    // The end tag stands alone, so the loop must leave before it tries to read a length.
    if (tag == 1) break;
    // The sign decides the form: positive is a byte count, zero an empty value, negative nested
    // content.
    const int32_t n = static_cast<int32_t>(varint());
    const size_t start = i;
    if (n > 0) {
      i += static_cast<size_t>(n);
    } else if (n < 0) {
      // Walks tag and length pairs until the end tag matching this member. A negative length
      // inside opens another level, so an inner end tag does not finish the outer member.
      int depth = 1;
      while (depth) {
        if (varint() == 1) {
          --depth;
          continue;
        }
        const int32_t m = static_cast<int32_t>(varint());
        if (m > 0) i += static_cast<size_t>(m);
        if (m < 0) ++depth;
      }
    }
    out.emplace_back(tag, Bytes(body.begin() + static_cast<std::ptrdiff_t>(start),
                                body.begin() + static_cast<std::ptrdiff_t>(i)));
  }
  return out;
}

// Works on its own copy, so the caller's bytes stay enciphered; a member without a cipher byte
// comes back as it is.
Bytes Decipher(const MemberDescriptor& d, Bytes v) {
  if (d.CipherByte()) {
    const uint8_t key[4] = {0, 0, 0, d.CipherByte()};
    CRC4Crypto(key, 4).Decrypt(v.data(), v.data(), v.size());
  }
  return v;
}

// Runs one record type through reading, writing, a second trip, the generic loops and truncated
// input. A failed ASSERT returns from this function alone, so the calling test still goes on to
// the next record type.
template <class T>
void CheckRoundTrip() {
  const MemberDescriptor* table = GetMemberDescriptors<T>();
  const Bytes body = FilledBody(table);
  T record;
  ASSERT_TRUE(Decode(body, record));
  const auto written = Members(Encode(record));
  // Used below to prove that each test value differs from the default; otherwise a member the
  // reader ignored could still compare equal.
  const auto defaults = Members(Encode(T{}));
  // Every entry is written once, in table order, with the value read.
  size_t k = 0;
  for (const MemberDescriptor* d = table; !d->IsTerminator(); ++d, ++k) {
    // Stops before indexing past the end if members are missing; the count after the loop catches
    // extra ones.
    ASSERT_LT(k, written.size());
    EXPECT_EQ(written[k].first, d->Tag());
    // For nested records and arrays just the tag and its place are compared.
    if (!IsFlat(*d)) continue;
    const Bytes value = Decipher(*d, written[k].second);
    const Bytes expected = ValueFor(*d);
    if (d->TypeCode() == kTypeDateTime && value != expected) {
      // A calendar date keeps the date and drops the time.
      EXPECT_EQ(Bytes(value.begin(), value.begin() + 4), Bytes(expected.begin(), expected.begin() + 4)) << d->Name();
      EXPECT_EQ(Bytes(value.begin() + 4, value.end()), Bytes(4, 0)) << d->Name();
    } else {
      EXPECT_EQ(value, expected) << d->Name();
    }
    EXPECT_NE(value, Decipher(*d, defaults[k].second)) << d->Name() << " equals its default";
  }
  EXPECT_EQ(k, written.size());
  // A second trip gives the same bytes, and the generic loops agree with
  // the packet streams' own.
  T again;
  ASSERT_TRUE(Decode(Encode(record), again));
  EXPECT_EQ(Encode(again), Encode(record));
  EXPECT_EQ(EncodeGeneric(record), Encode(record));
  T generic;
  // Starts from the original body, so the generic reader too must skip tag 200 and decipher the
  // members to match.
  ASSERT_TRUE(DecodeGeneric(body, generic));
  EXPECT_EQ(Encode(generic), Encode(record));
  // Every truncation of the body fails without harm.
  for (size_t n = 0; n < body.size(); ++n) {
    // The last byte of the body is its end tag, so each shorter prefix lacks it, even one cut
    // exactly between two members.
    const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    T partial;
    T partialGeneric = partial;  // the same clock-based defaults
    EXPECT_FALSE(Decode(cut, partial)) << n;
    EXPECT_FALSE(DecodeGeneric(cut, partialGeneric)) << n;
    // Both readers must stop at the same point and leave the same members set, not merely both
    // report failure.
    EXPECT_EQ(Encode(partial), Encode(partialGeneric)) << n;
  }
}

TEST(Records, EveryRecordRoundTripsEveryMemberAndSkipsUnknownOnes) {
  const std::pair<const char*, std::function<void()>> records[] = {
      {"CUserinfo", CheckRoundTrip<CUserinfo>},
      {"CJobinfo", CheckRoundTrip<CJobinfo>},
      {"CTerminfo", CheckRoundTrip<CTerminfo>},
      {"CMfpStatus", CheckRoundTrip<CMfpStatus>},
      {"CPrice", CheckRoundTrip<CPrice>},
      {"CForminfo", CheckRoundTrip<CForminfo>},
      {"CJobsStatis", CheckRoundTrip<CJobsStatis>},
      {"CJobFlow", CheckRoundTrip<CJobFlow>},
      {"CTranFlow", CheckRoundTrip<CTranFlow>},
      {"CGlobaloption", CheckRoundTrip<CGlobaloption>},
      {"CUpgradePack", CheckRoundTrip<CUpgradePack>},
      {"CResString", CheckRoundTrip<CResString>},
      {"CExtraValue", CheckRoundTrip<CExtraValue>},
      {"CDocFile", CheckRoundTrip<CDocFile>},
      {"CExcLog", CheckRoundTrip<CExcLog>},
      {"CLoginRequest", CheckRoundTrip<CLoginRequest>},
      {"CUserUpdateRequest", CheckRoundTrip<CUserUpdateRequest>},
      {"CUploadRequest", CheckRoundTrip<CUploadRequest>},
      {"CReprintRequest", CheckRoundTrip<CReprintRequest>},
      {"CDownloadRequest", CheckRoundTrip<CDownloadRequest>},
      {"CDeleteRequest", CheckRoundTrip<CDeleteRequest>},
      {"CJobQuery", CheckRoundTrip<CJobQuery>},
      {"CPriceQuery", CheckRoundTrip<CPriceQuery>},
      {"CFlowQuery", CheckRoundTrip<CFlowQuery>},
      {"CUpgradeQuery", CheckRoundTrip<CUpgradeQuery>},
      {"CUpgradeDownloadRequest", CheckRoundTrip<CUpgradeDownloadRequest>},
      {"CFileCreateRequest", CheckRoundTrip<CFileCreateRequest>},
      {"CFileCreateReply", CheckRoundTrip<CFileCreateReply>},
      {"CFileWriteReply", CheckRoundTrip<CFileWriteReply>},
      {"CFileOpenRequest", CheckRoundTrip<CFileOpenRequest>},
      {"CFileOpenReply", CheckRoundTrip<CFileOpenReply>},
      {"CFileReadRequest", CheckRoundTrip<CFileReadRequest>},
      {"CFileCloseRequest", CheckRoundTrip<CFileCloseRequest>},
      {"CFindData", CheckRoundTrip<CFindData>},
      {"CFindDataReply", CheckRoundTrip<CFindDataReply>},
      {"CJobTicket", CheckRoundTrip<CJobTicket>},
      {"CPageFormat", CheckRoundTrip<CPageFormat>},
      {"CFixedPage", CheckRoundTrip<CFixedPage>},
  };
  for (const auto& [name, check] : records) {
    // The checks share the same source lines, so without this name a failure would not tell which
    // record it belongs to.
    SCOPED_TRACE(name);
    check();
  }
}

// Lists top-level tags; those inside nested content are stepped over by Members.
std::vector<int> TagOrder(const Bytes& body) {
  std::vector<int> tags;
  for (const auto& [tag, value] : Members(body)) tags.push_back(tag);
  return tags;
}

TEST(Records, MembersAreWrittenInTableOrderNotTagOrder) {
  // Default records are enough, because a member is written even when it still holds its default.
  // Here 23 and 24 come before 20, which sorting by tag would undo.
  EXPECT_EQ(TagOrder(Encode(CTranFlow{})),
            (std::vector<int>{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23, 24, 20, 21, 22, 25}));
  EXPECT_EQ(TagOrder(Encode(CJobTicket{})),
            (std::vector<int>{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 19, 22}));
  // The page's own file name comes before the inherited format.
  EXPECT_EQ(TagOrder(Encode(CFixedPage{})), (std::vector<int>{108, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}));
}

TEST(Records, NestedRecordsAndArraysCarryTheirContent) {
  CTerminfo term;
  term.MFP.ErrorLevel = 3;
  term.MFP.String = u"Paper jam";
  term.Startup = {8, 30, 0};
  CTerminfo termBack;
  ASSERT_TRUE(Decode(Encode(term), termBack));
  EXPECT_EQ(termBack.MFP.String, u"Paper jam");
  EXPECT_EQ(termBack.MFP.ErrorLevel, 3);
  EXPECT_EQ(termBack.Startup, (TimeStruct{8, 30, 0}));

  CUploadRequest upload;
  upload.JobTicket.DocName = u"Report";
  for (int i = 0; i < 3; ++i) {
    CFixedPage page;
    page.Filename = u"PAGE000" + Utf8ToUtf16(std::to_string(i)) + u".PNG";
    page.PaperSize = 9;
    page.Orientation = 2;
    upload.JobTicket.FixedPages.Add(page);
  }
  upload.JobTicket.TotalPages = 3;
  CUploadRequest uploadBack;
  ASSERT_TRUE(Decode(Encode(upload), uploadBack));
  EXPECT_EQ(uploadBack.JobTicket.DocName, u"Report");
  ASSERT_EQ(uploadBack.JobTicket.FixedPages.GetCount(), 3u);
  EXPECT_EQ(uploadBack.JobTicket.FixedPages.GetAt(2)->Filename, u"PAGE0002.PNG");
  EXPECT_EQ(uploadBack.JobTicket.FixedPages.GetAt(2)->Orientation, 2);
  // The test never sets SubmitTime, so it is compared with whatever the sending record holds.
  EXPECT_EQ(uploadBack.JobTicket.SubmitTime, upload.JobTicket.SubmitTime);

  CFindDataReply listing;
  listing.FindData.push_back(std::make_unique<CFindData>());
  listing.FindData.back()->FileName = u"a.zip";
  listing.FindData.back()->LastWriteTime.ticks = 132537600000000000ull;
  // A null entry must come back as null in its own place; dropping it would leave one element
  // instead of two.
  listing.FindData.push_back(nullptr);
  CFindDataReply listingBack;
  ASSERT_TRUE(Decode(Encode(listing), listingBack));
  ASSERT_EQ(listingBack.FindData.size(), 2u);
  EXPECT_EQ(listingBack.FindData[0]->FileName, u"a.zip");
  EXPECT_EQ(listingBack.FindData[0]->LastWriteTime.ticks, 132537600000000000ull);
  EXPECT_EQ(listingBack.FindData[1], nullptr);
}

TEST(Records, LoginPasswordIsEncipheredAndAnEmptyOneIsNot) {
  CLoginRequest login;
  login.Username = u"alice";
  login.Password = u"secret";
  const auto members = Members(Encode(login));
  // The tags start at 9 without a gap up to here, so index 5 is tag 14, the password.
  ASSERT_EQ(members[5].first, 14);
  // Six characters in UTF-16 make twelve bytes; the cipher must change them but keep that length.
  const Bytes plain = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
  EXPECT_EQ(members[5].second.size(), plain.size());
  EXPECT_NE(members[5].second, plain);
  EXPECT_EQ(members[0].second, (Bytes{1}));  // Usertype 1
  CLoginRequest back;
  ASSERT_TRUE(Decode(Encode(login), back));
  EXPECT_EQ(back.Password, u"secret");

  login.Password.clear();
  const Bytes body = Encode(login);
  // Tag 14 with length 0, followed at once by tag 15: nothing stands between them that a cipher
  // could have added.
  const Bytes emptyPassword = {14, 0, 15};
  EXPECT_NE(std::search(body.begin(), body.end(), emptyPassword.begin(), emptyPassword.end()), body.end());
}

TEST(Records, MissingMembersKeepTheirDefaults) {
  struct Case {
    const char* what;
    std::function<bool()> check;
  } cases[] = {
      {"CUserinfo", [] {
         CUserinfo u;
         // Taken before decoding, so the check can tell that reading the body left the member
         // alone.
         const DateStruct expire = u.ExpireDate;
         // The body is tag 9, length 1, value 5 and the end tag, so just the first member is set.
         return Decode({9, 1, 5, 1}, u) && u.UserID == 5 && u.Sex == -1 && u.ExpireDate == expire &&
                expire == DateStruct::Today().AddDays(1000);
       }},
      {"CPrice", [] {
         CPrice p;
         return Decode({9, 1, 5, 1}, p) && p.PaperSize == 256;
       }},
      {"CGlobaloption", [] {
         CGlobaloption g;
         // A lone end tag is a complete body with no members, and decoding it must succeed.
         return Decode({1}, g) && g.LocalBalance == 1;
       }},
      {"CLoginRequest", [] {
         CLoginRequest l;
         return Decode({1}, l) && l.Usertype == 1;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.check()) << c.what;
}

}  // namespace
