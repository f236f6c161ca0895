/*
 * Writes each header twice: a provisional one before the body is appended, the final one when the
 * length is known.
 */
#include "protocol/Packet.h"

#include <cstring>

bool BeginPacket(CDataBuffer& packet, uint32_t code, uint32_t id) {
  uint8_t* p = packet.SetLength(CPacketHeader::kSize);
  if (!p) return false;
  CPacketHeader header{id, code, 0, 0};
  header.Store(p);
  return true;
}

void FinalizePacket(CDataBuffer& packet, uint32_t id) {
  CPacketHeader header = GetPacketHeader(packet);
  header.id = id;
  // A 56-byte packet gives 56 - 16 = 40.
  header.length = packet.GetLength() - static_cast<uint32_t>(CPacketHeader::kSize);
  // Sealed after the last field changes, before the store.
  header.Seal();
  header.Store(packet.GetWritableData());
}

void SealPacket(CDataBuffer& packet) { FinalizePacket(packet, GetPacketHeader(packet).id); }

CPacketHeader GetPacketHeader(const CDataBuffer& packet) { return CPacketHeader::Load(packet.GetData()); }
