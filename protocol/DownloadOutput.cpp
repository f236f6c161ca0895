/*
 * Holds a download to its bounds in two stages. DownloadLimitsFor copies the client limits of the
 * moment, and CheckAnnouncedSize tests the announced size against them. Decode then counts the
 * announced size it was constructed with down to zero, chunk by chunk.
 */
#include "protocol/DownloadOutput.h"

#include "platform/FreeSpace.h"
#include "serialization/PacketHeader.h"
#include "protocol/ClientLimits.h"

const char* DownloadResultText(DownloadResult result) {
  switch (result) {
    case DownloadResult::kDone: return "downloaded";
    case DownloadResult::kRefusedTooLarge: return "the server announced more bytes than such a download may have";
    case DownloadResult::kRefusedDiskSpace: return "the file would leave too little free space on its disk";
    case DownloadResult::kRefusedOverrun: return "the server sent more than it announced";
    case DownloadResult::kFileError: return "the file cannot be written";
    case DownloadResult::kFailed: return "the transfer failed";
  }
  return "unknown";
}

CDownloadLimits DownloadLimitsFor(DownloadKind kind) {
  const CClientLimits client = GetClientLimits();
  CDownloadLimits limits;
  limits.maxBytes = kind == DownloadKind::kUpdate ? client.maxUpdateBytes : client.maxJobPackageBytes;
  limits.minFreeBytes = client.minFreeDiskBytes;
  return limits;
}

DownloadResult CheckAnnouncedSize(uint64_t announced, const CDownloadLimits& limits, const std::string& folder) {
  if (announced > limits.maxBytes) return DownloadResult::kRefusedTooLarge;
  // The floor is compared before it is subtracted, so the unsigned difference cannot wrap. With
  // 100 bytes free and a floor of 64, an announced 36 passes and 37 is refused.
  const std::optional<uint64_t> free =
      limits.freeSpace ? limits.freeSpace(folder) : platform::FreeDiskBytes(folder);
  // Unknown space is no space: the download would write blind.
  if (!free || *free < limits.minFreeBytes || *free - limits.minFreeBytes < announced) {
    return DownloadResult::kRefusedDiskSpace;
  }
  return DownloadResult::kDone;
}

IResponseOutput::Result CDownloadOutput::Decode(const CDataBuffer& packet) {
  const uint32_t length = packet.GetLength();
  constexpr uint32_t kData = CPacketHeader::kSize + 4;
  if (length < kData) return Result::kFramingError;
  const uint32_t n = CPacketHeader::LoadLe32(packet.GetData() + CPacketHeader::kSize);
  // The length check above keeps this subtraction from wrapping; n + kData could wrap for a huge
  // n.
  if (n > length - kData) return Result::kFramingError;
  if (n > m_left) {
    m_overran = true;
    return Result::kFramingError;
  }
  m_left -= n;
  m_lastLength = n;
  if (n) {
    m_file.write(reinterpret_cast<const char*>(packet.GetData() + kData), n);
    // A failed write still returns kDecoded, since the packet was well formed; WriteFailed()
    // reports it.
    if (!m_file) m_writeFailed = true;
  }
  return Result::kDecoded;
}
