#pragma once
// CIstreamOnPacket: reads a record from the body of a received packet
// (the bytes after the 16-byte header). Used once, from position 0.
//
//   CIstreamOnPacket in(packet);
//   CUserinfo user;
//   if (!ReadMembers(user, in)) { /* malformed body */ }
//
// The packet buffer is borrowed and must outlive the stream. A buffer
// shorter than the header reads as an empty body.
// Thread safety: one thread per stream object.
#include <cstdint>

#include "serialization/BinaryIstreamImpl.h"
#include "platform/DataBuffer.h"
#include "serialization/PacketHeader.h"

inline constexpr uint32_t kPacketBodyOffset = CPacketHeader::kSize;

class CIstreamOnPacket final : public CBinaryIstreamImpl<CIstreamOnPacket> {
 public:
  explicit CIstreamOnPacket(const CDataBuffer& packet);

 private:
  const CDataBuffer* m_packet;
};
