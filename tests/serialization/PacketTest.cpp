// The framing unit: the builder's one seal and what the incremental reader
// answers for every state of a partly received packet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "serialization/Packet.h"
#include "serialization/Serializable.h"
#include "serialization/StreamErrors.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

// Returns the whole packet, header included. The length is passed along because a header is full
// of zero bytes that would end a plain C string.
std::string Wire(const CDataBuffer& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

TEST(Packet, BuilderSealsCodeIdAndLengthOnce) {
  const CDataBuffer packet = BuildPacket(1288, 7, "abc", 3);
  // The first twelve header bytes, little-endian: id 7, code 1288 = 0x0508 as 08 05, body length
  // 3. The checksum over exactly these twelve follows at offset 12 and the body at 16, which makes
  // 19 bytes.
  const uint8_t expected[] = {7, 0, 0, 0, 0x08, 0x05, 0, 0, 3, 0, 0, 0};
  ASSERT_EQ(packet.GetLength(), 19u);
  EXPECT_EQ(std::memcmp(packet.GetData(), expected, sizeof(expected)), 0);
  EXPECT_EQ(CPacketHeader::LoadLe32(packet.GetData() + 12), CPacketHeader::Crc32(expected, sizeof(expected)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.GetData()) + 16, 3), "abc");

  // A packet built in place: the header is written when it is sealed, and
  // sealing a shared block leaves the other holder's bytes alone.
  CDataBuffer inPlace;
  ASSERT_TRUE(BeginPacket(inPlace, 1288));
  // SetLength returns the start of the block, so the three body bytes go behind the 16 reserved
  // for the header.
  std::memcpy(inPlace.SetLength(19) + 16, "abc", 3);
  const CDataBuffer before = inPlace;
  SealPacket(inPlace, 7);
  EXPECT_EQ(Wire(inPlace), Wire(packet));
  // The copy still reads id 0, so the 7 written by the seal went into a block of its own.
  EXPECT_EQ(GetPacketHeader(before).id, 0u);
}

TEST(Packet, LittleEndianLoadsAndStores) {
  uint8_t bytes[8];
  CPacketHeader::StoreLe64(bytes, 0x0102030405060708ull);
  const uint8_t expected[] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  EXPECT_EQ(CPacketHeader::LoadLe64(bytes), 0x0102030405060708ull);
  // The upper half of the value lies in the last four bytes: 4, 3, 2, 1 load as 0x01020304.
  EXPECT_EQ(CPacketHeader::LoadLe32(bytes + 4), 0x01020304u);
}

// The need is counted to the end of the current stage only, because the body length is unknown
// until the header is complete: 7 bytes lack 9 of the 16, and 23 lack 1 of the 24.
TEST(Packet, ReaderSaysWhatAPartialPacketNeeds) {
  constexpr uint32_t kMax = 8;
  const std::string whole = Wire(BuildPacket(1280, 3, "12345678", 8));
  const std::string empty = Wire(BuildPacket(1280, 4));
  std::string damaged = whole;
  // Flips a bit in the code field. The length still reads 8, so the bound cannot be what rejects
  // this header.
  damaged[5] ^= 1;
  // Nine body bytes against a bound of 8. Its case passes only the 16 header bytes, so the reader
  // must refuse before any of the body arrives.
  const std::string overBound = Wire(BuildPacket(1280, 5, "123456789", 9));
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t have;
    CPacketReader::Status status;
    uint32_t need;
  } cases[] = {
      {"nothing yet", whole, 0, CPacketReader::kNeedMore, 16},
      {"half a header", whole, 7, CPacketReader::kNeedMore, 9},
      {"header only", whole, 16, CPacketReader::kNeedMore, 8},
      {"all but one byte", whole, 23, CPacketReader::kNeedMore, 1},
      {"body at the bound", whole, 24, CPacketReader::kPacket, 0},
      {"no body", empty, 16, CPacketReader::kPacket, 0},
      {"damaged header", damaged, 16, CPacketReader::kBroken, 0},
      {"one byte past the bound", overBound, 16, CPacketReader::kBroken, 0},
  };
  // One reader serves all cases: Examine judges the bytes it is given, so the order of the cases
  // must not matter.
  const CPacketReader reader(kMax);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CPacketReader::Result r = reader.Examine(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.have);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.need, c.need);
    EXPECT_EQ(r.why != nullptr, c.status == CPacketReader::kBroken);
  }
}

TEST(Packet, FedReaderStopsAtEachPacketsEnd) {
  const std::string stream = Wire(BuildPacket(1288, 2, "abc", 3)) + Wire(BuildPacket(1280, 3)) +
                             Wire(BuildPacket(1300, 4, "de", 2));
  // The stream is 19 + 16 + 18 = 53 bytes. Pieces of 5 cut headers apart, pieces of 17 end inside
  // the first body and then inside the second header, and the last size offers all three packets
  // at once.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{17}, stream.size()}) {
    SCOPED_TRACE(piece);
    CPacketReader reader(1u << 16);
    std::vector<uint32_t> ids;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min(piece, stream.size() - at);
      size_t used = 0;
      // Feed stops at a packet's end and may take less than it was offered, so the rest of the
      // piece is offered again from where it stopped.
      while (used < n) {
        size_t taken = 0;
        const CPacketReader::Result r =
            reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at + used, n - used, taken);
        used += taken;
        ASSERT_NE(r.status, CPacketReader::kBroken);
        if (r.status == CPacketReader::kPacket) ids.push_back(GetPacketHeader(reader.TakePacket()).id);
      }
      at += n;
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));
  }
}

struct Item {
  int32_t Value = 0;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(Item)
VEXA_MEMBER(9, Value)
VEXA_END_MEMBERS()

struct List {
  std::vector<Item> Items;
  VEXA_DECLARE_MEMBERS();
};
VEXA_BEGIN_MEMBERS(List)
VEXA_ARRAY_MEMBER(9, Items, "Item")
VEXA_END_MEMBERS()

// Elements are charged before they are read: exactly the limit reads, one
// byte less fails with the read stream message and says it was the limit.
TEST(Packet, ReadsStopAtTheElementMemoryLimit) {
  List sent;
  sent.Items.resize(100);
  const CDataBuffer packet = PacketOf(Encode(sent));
  // The charge is counted in sizeof(Item), the size in memory, and not in the bytes an element
  // takes in the packet.
  for (uint64_t limit : {100 * sizeof(Item), 100 * sizeof(Item) - 1}) {
    SCOPED_TRACE(limit);
    List back;
    CIstreamOnPacket in(packet);
    in.SetElementMemoryLimit(limit);
    const bool fits = limit == 100 * sizeof(Item);
    EXPECT_EQ(ReadMembers(back, in), fits);
    // The message is the general one for reading, so this flag is what tells the limit from other
    // failures.
    EXPECT_EQ(in.IsOverMemoryLimit(), !fits);
    EXPECT_EQ(in.GetFailure(), fits ? nullptr : kReadStreamException);
  }
}

// A stream that cannot store its output: the write loop reports false and
// keeps why, as the read loop does.
TEST(Packet, FailedWriteKeepsTheStreamMessage) {
  class FullOutput final : public COstreamBase {
   public:
    void WriteValue(const MemberDescriptor&, const void*, int32_t) override { ThrowWriteStreamException(); }
    // Tags succeed silently, so the failure comes from the first value written.
    void WriteTag(const MemberDescriptor&, int) override {}
  };
  List sent;
  sent.Items.resize(2);
  FullOutput out;
  EXPECT_FALSE(WriteMembers(sent, out));
  EXPECT_EQ(out.GetFailure(), kWriteStreamException);
}

}  // namespace
