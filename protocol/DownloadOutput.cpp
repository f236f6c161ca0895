#include "protocol/DownloadOutput.h"

#include <cstring>

#include "serialization/PacketHeader.h"

IResponseOutput::Result CDownloadOutput::Decode(const CDataBuffer& packet) {
  const uint32_t length = packet.GetLength();
  constexpr uint32_t kData = CPacketHeader::kSize + 4;
  if (length < kData) return Result::kFramingError;
  uint32_t n;
  std::memcpy(&n, packet.GetData() + CPacketHeader::kSize, 4);  // little-endian host
  if (n > length - kData) return Result::kFramingError;
  m_lastLength = n;
  if (n) {
    m_file.write(reinterpret_cast<const char*>(packet.GetData() + kData), n);
    if (!m_file) m_writeFailed = true;
  }
  return Result::kDecoded;
}
