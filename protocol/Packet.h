#pragma once
// Building and reading server packets: one CDataBuffer holding the 16-byte
// header and the body. Every header the client writes goes through here.
//
//   CDataBuffer packet;
//   BeginPacket(packet, command::kLogin, 0);
//   COstreamOnPacket out(packet); WriteMembers(request, out);
//   FinalizePacket(packet, sequence);   // id, body length and crc
//
// Plain functions on a buffer the caller owns; any thread.
#include <cstdint>

#include "serialization/DataBuffer.h"
#include "serialization/PacketHeader.h"

// Makes packet exactly a header: zero, then id and code, length 0.
bool BeginPacket(CDataBuffer& packet, uint32_t code, uint32_t id);
// Writes id, the body length (packet length - 16) and the crc.
void FinalizePacket(CDataBuffer& packet, uint32_t id);
// Writes the body length and the crc, keeping id and code.
void SealPacket(CDataBuffer& packet);
// The header of a packet at least 16 bytes long.
CPacketHeader GetPacketHeader(const CDataBuffer& packet);
