/*
 * Encodes the header fields byte by byte and computes their checksum over that same encoding, so
 * the result does not depend on the machine's byte order. Load only decodes; a caller has to ask
 * IsSealed itself.
 */
#include "serialization/PacketHeader.h"

#include <zlib.h>

namespace {

uint32_t CrcOfFields(const CPacketHeader& h) {
  // The crc field is left out, so sealing again gives the same value.
  uint8_t bytes[12];
  CPacketHeader::StoreLe32(bytes, h.id);
  CPacketHeader::StoreLe32(bytes + 4, h.code);
  CPacketHeader::StoreLe32(bytes + 8, h.length);
  return CPacketHeader::Crc32(bytes, sizeof(bytes));
}

}  // namespace

uint32_t CPacketHeader::Crc32(const void* data, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes the length as uInt; feed large inputs in pieces.
  while (n > 0) {
    // Passing the running crc back in gives the same result as one call. With n = 0 the loop is
    // skipped and p is not read.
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
  StoreLe32(out, id);
  StoreLe32(out + 4, code);
  StoreLe32(out + 8, length);
  StoreLe32(out + 12, crc);
}

CPacketHeader CPacketHeader::Load(const uint8_t* in) {
  return CPacketHeader{LoadLe32(in), LoadLe32(in + 4), LoadLe32(in + 8), LoadLe32(in + 12)};
}
