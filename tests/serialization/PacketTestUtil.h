#pragma once
// Helpers for tests of the binary streams: a record's body as bytes, and a
// packet made from body bytes (with a zeroed header in front), through the
// packet streams' own record loops or through the generic ones.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/DataBuffer.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/OstreamOnPacket.h"
#include "tests/support/GenericStreams.h"

using Bytes = std::vector<uint8_t>;

inline CDataBuffer PacketOf(const Bytes& body) {
  CDataBuffer packet;
  uint8_t* p = packet.SetLength(static_cast<uint32_t>(kPacketBodyOffset + body.size()));
  std::memset(p, 0, kPacketBodyOffset);
  if (!body.empty()) std::memcpy(p + kPacketBodyOffset, body.data(), body.size());
  return packet;
}

inline Bytes BodyOf(const CDataBuffer& packet) {
  return Bytes(packet.GetData() + kPacketBodyOffset, packet.GetData() + packet.GetLength());
}

template <class T>
Bytes Encode(const T& record) {
  CDataBuffer packet;
  std::memset(packet.SetLength(kPacketBodyOffset), 0, kPacketBodyOffset);
  COstreamOnPacket out(packet);
  if (!WriteMembers(record, out)) return {};
  return BodyOf(packet);
}

template <class T>
bool Decode(const Bytes& body, T& record) {
  const CDataBuffer packet = PacketOf(body);
  CIstreamOnPacket in(packet);
  return ReadMembers(record, in);
}

template <class T>
Bytes EncodeGeneric(const T& record) {
  CDataBuffer packet = PacketOf({});
  COstreamOnPacket out(packet);
  GenericOut generic(out);
  if (!WriteMembers(record, generic)) return {};
  return BodyOf(packet);
}

template <class T>
bool DecodeGeneric(const Bytes& body, T& record) {
  const CDataBuffer packet = PacketOf(body);
  CIstreamOnPacket in(packet);
  GenericIn generic(in);
  return ReadMembers(record, generic);
}
