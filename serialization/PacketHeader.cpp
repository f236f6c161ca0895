#include "serialization/PacketHeader.h"

#include <zlib.h>

namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t CrcOfFields(const CPacketHeader& h) {
  uint8_t bytes[12];
  Put32(bytes, h.id);
  Put32(bytes + 4, h.code);
  Put32(bytes + 8, h.length);
  return CPacketHeader::Crc32(bytes, sizeof(bytes));
}

}  // namespace

uint32_t CPacketHeader::Crc32(const void* data, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes the length as uInt; feed large inputs in pieces.
  while (n > 0) {
    const uInt chunk = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
    crc = crc32(crc, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void CPacketHeader::Seal() { crc = CrcOfFields(*this); }

bool CPacketHeader::IsSealed() const { return crc == CrcOfFields(*this); }

void CPacketHeader::Store(uint8_t* out) const {
  Put32(out, id);
  Put32(out + 4, code);
  Put32(out + 8, length);
  Put32(out + 12, crc);
}

CPacketHeader CPacketHeader::Load(const uint8_t* in) {
  CPacketHeader h;
  h.id = Get32(in);
  h.code = Get32(in + 4);
  h.length = Get32(in + 8);
  h.crc = Get32(in + 12);
  return h;
}
