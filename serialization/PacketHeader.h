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
// It also holds the program's little-endian loads and stores, which the
// body layouts that carry fixed-width fields (file chunks, packed dates)
// use too. Plain value type; any thread.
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

  static void StoreLe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
  }
  static uint16_t LoadLe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
  static void StoreLe32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
  }
  static uint32_t LoadLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
  }
  static void StoreLe64(uint8_t* out, uint64_t v) {
    StoreLe32(out, static_cast<uint32_t>(v));
    StoreLe32(out + 4, static_cast<uint32_t>(v >> 32));
  }
  static uint64_t LoadLe64(const uint8_t* in) {
    return static_cast<uint64_t>(LoadLe32(in)) | static_cast<uint64_t>(LoadLe32(in + 4)) << 32;
  }
};
