#include "protocol/DownloadOutput.h"

#include "serialization/PacketHeader.h"

IResponseOutput::Result CDownloadOutput::Decode(const CDataBuffer& packet) {
  const uint32_t length = packet.GetLength();
  constexpr uint32_t kData = CPacketHeader::kSize + 4;
  if (length < kData) return Result::kFramingError;
  const uint32_t n = CPacketHeader::LoadLe32(packet.GetData() + CPacketHeader::kSize);
  if (n > length - kData) return Result::kFramingError;
  if (n > m_left) {
    m_overran = true;
    return Result::kFramingError;
  }
  m_left -= n;
  m_lastLength = n;
  if (n) {
    m_file.write(reinterpret_cast<const char*>(packet.GetData() + kData), n);
    if (!m_file) m_writeFailed = true;
  }
  return Result::kDecoded;
}
