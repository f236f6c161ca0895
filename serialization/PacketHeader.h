#pragma once
// CPacketHeader: the 16-byte header that frames every pipe message and every
// server packet: id, code, length (body bytes after the header) and crc, four
// little-endian 32-bit fields; crc is the CRC-32 of the first twelve bytes.
//
//   CPacketHeader h{id, code, bodyLength, 0};
//   h.Seal();                          // crc over id, code, length
//   uint8_t wire[16]; h.Store(wire);
//   CPacketHeader back = CPacketHeader::Load(wire);
//   if (!back.IsSealed()) ...          // damaged header
//
// Plain value type; any thread.
#include <cstddef>
#include <cstdint>

struct CPacketHeader {
  static constexpr size_t kSize = 16;

  uint32_t id = 0;
  uint32_t code = 0;
  uint32_t length = 0;
  uint32_t crc = 0;

  // The one CRC-32 of the program (IEEE 802.3, as zlib computes it).
  static uint32_t Crc32(const void* data, size_t n);

  // crc = CRC-32 of the encoded id, code and length.
  void Seal();
  // True when crc matches id, code and length.
  bool IsSealed() const;

  void Store(uint8_t* out) const;
  static CPacketHeader Load(const uint8_t* in);
};
