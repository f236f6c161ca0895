#pragma once
// COstreamOnPacket: writes a record by appending to a packet buffer that
// already holds its 16-byte header; the sender sets the header's body
// length from the final buffer length afterwards.
//
//   CDataBuffer packet;
//   packet.SetLength(16);
//   COstreamOnPacket out(packet);
//   bool ok = WriteMembers(request, out);
//
// The buffer is borrowed. Thread safety: one thread per stream object.
#include "serialization/BinaryOstreamImpl.h"
#include "platform/DataBuffer.h"

class COstreamOnPacket final : public CBinaryOstreamImpl<COstreamOnPacket> {
 public:
  explicit COstreamOnPacket(CDataBuffer& packet) { SetBuffer(packet); }
};
