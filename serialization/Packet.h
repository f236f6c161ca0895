#pragma once
// Framing of every packet: the one builder, which writes a header exactly
// once when the body is complete, and the one incremental reader, which
// says what a partly received packet still needs.
//
//   CDataBuffer packet;
//   BeginPacket(packet, command::kLogin);          // room for the header
//   COstreamOnPacket out(packet); WriteMembers(request, out);
//   SealPacket(packet, sequence);                  // id, code, length, crc
//
//   CPacketReader reader(kMaxBody);                // a stream of packets
//   for (;;) {
//     CPacketReader::Result r = reader.Next();
//     while (r.status == CPacketReader::kNeedMore) {
//       if (!ReadExact(reader.Space(r.need), r.need)) return;
//       r = reader.Commit(r.need);
//     }
//     if (r.status == CPacketReader::kBroken) { log(r.why); return; }
//     Handle(reader.TakePacket());
//   }
//
// Plain functions and a value type; one reader per stream, any thread.
#include <cstddef>
#include <cstdint>

#include "platform/DataBuffer.h"
#include "serialization/PacketHeader.h"

// Makes packet exactly a header's room, remembering code; the body is
// appended after it. False when memory ran out.
bool BeginPacket(CDataBuffer& packet, uint32_t code);
// Writes the header once the body is complete: id, the code given to
// BeginPacket, the body length (packet length - 16) and the crc.
void SealPacket(CDataBuffer& packet, uint32_t id);
// A whole sealed packet of code and id around body (n bytes, may be none);
// an empty buffer when memory ran out.
CDataBuffer BuildPacket(uint32_t code, uint32_t id, const void* body = nullptr, uint32_t n = 0);
// The header of a packet at least 16 bytes long.
CPacketHeader GetPacketHeader(const CDataBuffer& packet);

class CPacketReader final {
 public:
  enum Status { kNeedMore, kPacket, kBroken };
  struct Result {
    Status status;
    uint32_t need;        // kNeedMore: bytes still missing before anything changes
    const char* why;      // kBroken: the reason, for the log
    CPacketHeader header; // valid once 16 bytes are in
  };

  explicit CPacketReader(uint32_t maxBodyLength) : m_maxBody(maxBodyLength) {}

  // The rule itself: what the first have bytes of one packet (at bytes) say.
  // A damaged header or a length past the bound is broken.
  Result Examine(const uint8_t* bytes, uint32_t have) const;

  // Stream use. What the packet being collected needs now.
  Result Next() const;
  // Room for n more bytes of that packet (n at most what Next asked for);
  // null when memory ran out.
  uint8_t* Space(uint32_t n);
  // n bytes were written into Space.
  Result Commit(uint32_t n);
  // Copies from data what the packet still needs; taken says how much. Stops
  // at a packet's end, so the rest belongs to the next packet.
  Result Feed(const uint8_t* data, size_t n, size_t& taken);
  // The whole packet after kPacket; the reader starts the next one.
  CDataBuffer TakePacket();

  uint32_t GetMaxBodyLength() const { return m_maxBody; }

 private:
  uint32_t m_maxBody;
  CDataBuffer m_packet;
  uint32_t m_have = 0;
};
