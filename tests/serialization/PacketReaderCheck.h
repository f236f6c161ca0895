#pragma once
// Drives the stream form of the packet reader with any bytes, cut in any
// pieces, for the fuzzers: every packet it hands out must be sealed, as long
// as its header says and within the bound, and it must stop at the first
// broken header. A fault aborts, which is what a fuzzer reports.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serialization/Packet.h"

inline void CheckPacketReader(const std::string& stream, const std::vector<size_t>& pieces, uint32_t maxBody) {
  CPacketReader reader(maxBody);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  size_t at = 0;
  size_t piece = 0;
  while (at < stream.size()) {
    const size_t cut = std::min(stream.size() - at, std::max<size_t>(1, pieces[piece++ % pieces.size()]));
    size_t used = 0;
    while (used < cut) {
      size_t taken = 0;
      const CPacketReader::Result r = reader.Feed(bytes + at + used, cut - used, taken);
      used += taken;
      if (r.status == CPacketReader::kBroken) {
        if (!r.why) std::abort();
        return;
      }
      if (r.status == CPacketReader::kNeedMore) {
        if (r.need == 0 || used != cut) std::abort();
        continue;
      }
      const CDataBuffer packet = reader.TakePacket();
      const CPacketHeader h = GetPacketHeader(packet);
      if (!h.IsSealed() || h.length > maxBody || packet.GetLength() != CPacketHeader::kSize + h.length) std::abort();
    }
    at += cut;
  }
}
