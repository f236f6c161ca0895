/*
 * Builds packets in two steps and collects incoming ones piece by piece. BeginPacket parks the
 * code in an unsealed header, the body is appended, and SealPacket fills in the rest, so it must
 * come last. On the reading side Examine alone judges the bytes; Space, Commit and Feed only move
 * data and ask it again.
 */
#include "serialization/Packet.h"

#include <algorithm>
#include <cstring>

bool BeginPacket(CDataBuffer& packet, uint32_t code) {
  uint8_t* p = packet.SetLength(CPacketHeader::kSize);
  if (!p) return false;
  CPacketHeader{0, code, 0, 0}.Store(p);
  return true;
}

void SealPacket(CDataBuffer& packet, uint32_t id) {
  // Read back to recover the code. The packet must already hold its 16 header bytes; 40 bytes in
  // total give a body length of 24.
  CPacketHeader header = GetPacketHeader(packet);
  header.id = id;
  header.length = packet.GetLength() - static_cast<uint32_t>(CPacketHeader::kSize);
  header.Seal();
  // Unshares the block before the header is written into it.
  header.Store(packet.SetLength(packet.GetLength()));
}

CDataBuffer BuildPacket(uint32_t code, uint32_t id, const void* body, uint32_t n) {
  CDataBuffer packet;
  // The first test keeps 16 + n from wrapping around in 32 bits.
  if (n > UINT32_MAX - CPacketHeader::kSize || !BeginPacket(packet, code)) return CDataBuffer();
  uint8_t* p = packet.SetLength(static_cast<uint32_t>(CPacketHeader::kSize) + n);
  if (!p) return CDataBuffer();
  if (n) std::memcpy(p + CPacketHeader::kSize, body, n);
  SealPacket(packet, id);
  return packet;
}

CPacketHeader GetPacketHeader(const CDataBuffer& packet) { return CPacketHeader::Load(packet.GetData()); }

CPacketReader::Result CPacketReader::Examine(const uint8_t* bytes, uint32_t have) const {
  constexpr uint32_t kHeader = CPacketHeader::kSize;
  if (have < kHeader) return {kNeedMore, kHeader - have, nullptr, {}};
  const CPacketHeader header = CPacketHeader::Load(bytes);
  // The crc is checked before the length is used, since a damaged length would ask for a wrong
  // number of bytes.
  if (!header.IsSealed()) return {kBroken, 0, "damaged packet header", header};
  if (header.length > m_maxBody) return {kBroken, 0, "packet body longer than the bound", header};
  // Added in 64 bits so that it cannot wrap. With length 100 and 50 bytes present, 116 - 50 = 66
  // are needed.
  const uint64_t full = uint64_t{kHeader} + header.length;
  if (have < full) return {kNeedMore, static_cast<uint32_t>(full - have), nullptr, header};
  return {kPacket, 0, nullptr, header};
}

CPacketReader::Result CPacketReader::Next() const { return Examine(m_packet.GetData(), m_have); }

uint8_t* CPacketReader::Space(uint32_t n) {
  uint8_t* p = m_packet.SetLength(m_have + n);
  return p ? p + m_have : nullptr;
}

CPacketReader::Result CPacketReader::Commit(uint32_t n) {
  m_have += n;
  // Cuts the buffer back to what was really written if that was less than Space provided.
  m_packet.SetLength(m_have);
  return Next();
}

CPacketReader::Result CPacketReader::Feed(const uint8_t* data, size_t n, size_t& taken) {
  taken = 0;
  Result r = Next();
  // Usually runs twice, for the header and then the body. Given 50 bytes starting with a 40-byte
  // packet, it takes 16 and 24 and leaves 10 for the next call, after TakePacket.
  while (r.status == kNeedMore && taken < n) {
    const uint32_t step = static_cast<uint32_t>(std::min<size_t>(r.need, n - taken));
    uint8_t* p = Space(step);
    if (!p) return {kBroken, 0, "out of memory for the packet", r.header};
    std::memcpy(p, data + taken, step);
    taken += step;
    r = Commit(step);
  }
  return r;
}

CDataBuffer CPacketReader::TakePacket() {
  CDataBuffer packet = std::move(m_packet);
  m_packet = CDataBuffer();
  m_have = 0;
  return packet;
}
