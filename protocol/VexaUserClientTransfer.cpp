// The chunked file transfer of CVexaUserClient: a small session on the
// server, opened by one request, fed or drained one chunk at a time over a
// single rearmed pending request, ended by an empty chunk or a close.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "protocol/Commands.h"
#include "protocol/DownloadOutput.h"
#include "protocol/MessagePump.h"
#include "serialization/Packet.h"
#include "protocol/VexaUserClient.h"
#include "records/FileTransferRecords.h"
#include "serialization/OstreamOnPacket.h"
#include "serialization/PacketHeader.h"

namespace {

constexpr uint32_t kProgressIntervalMs = 100;
constexpr uint32_t kSessionFlag = 0x80000000u;

// Moves the bar at most every 100 ms, so that small chunks on a fast link
// do not flood the interface.
class CThrottledProgress {
 public:
  CThrottledProgress(IProgressBase& progress, uint64_t size) : m_progress(progress), m_size(size) {
    m_progress.SetRange(0, 100);
    m_progress.SetPos(0);
    m_last = platform::GetTickCount();
  }
  void Moved(uint64_t done) {
    const uint32_t now = platform::GetTickCount();
    if (now - m_last <= kProgressIntervalMs) return;
    if (m_size) m_progress.SetPos(static_cast<int>(done * 100 / m_size));
    m_last = now;
    PumpMessages();
  }

 private:
  IProgressBase& m_progress;
  uint64_t m_size;
  uint32_t m_last;
};

}  // namespace

bool CVexaUserClient::CloseTransfer(uint64_t sessionId) {
  if (!IsConnected()) return false;
  CFileCloseRequest close;
  close.SessionId = sessionId;
  CDataBuffer packet;
  if (!BeginPacket(packet, command::kFileClose)) return false;
  COstreamOnPacket out(packet);
  if (!WriteMembers(close, out)) return false;
  // Best effort: whatever the answer, the session is over for us.
  CPendingRequest request(m_requests, nullptr, 0);
  if (!Exchange(packet, request)) return false;
  request.Wait(GetNullProgress(), GetTimeout());
  return true;
}

bool CVexaUserClient::UploadFile(std::istream& file, const std::u16string& fileName, IProgressBase& progress,
                                 CommandResult* refused) {
  uint64_t size = 0xFFFFFFFFu;
  file.seekg(0, std::ios::end);
  if (file.good()) {
    size = static_cast<uint64_t>(file.tellg());
    file.seekg(0, std::ios::beg);
  } else {
    file.clear();
    file.seekg(0, std::ios::beg);
  }

  CFileCreateRequest create;
  create.Filename = fileName;
  create.Filesize = size;
  CFileCreateReply reply;
  CRecordOutput<CFileCreateReply> replyOutput(reply);
  const uint32_t opened =
      Request(command::kFileCreate, &create, &replyOutput, response::kFileCreateReply, GetNullProgress());
  if (opened != response::kFileCreateReply || reply.StatusCode != 0) {
    if (refused) {
      *refused = opened != response::kFileCreateReply
                     ? CommandResult::FromStatus(opened, response::kFileCreateReply, IsConnected())
                     : CommandResult::Refused(static_cast<uint32_t>(reply.StatusCode));
    }
    return false;  // no session to close
  }
  const uint64_t session = reply.SessionId;
  const uint32_t chunk = std::min(reply.CacheHit, kChunkSize);
  const uint32_t layout = session ? 16 : 4;  // length, reserved, session id / length
  const uint32_t dataOffset = static_cast<uint32_t>(CPacketHeader::kSize) + layout;

  CThrottledProgress shown(progress, size);
  CDataBuffer packet;
  bool ok = BeginPacket(packet, command::kFileWrite);
  CFileWriteReply written;
  CRecordOutput<CFileWriteReply> writtenOutput(written);
  CPendingRequest request(m_requests, &writtenOutput, response::kFileWriteReply);
  uint64_t transferred = 0;
  while (ok) {
    // Read straight into the packet, reusing its block for every chunk.
    uint8_t* p = packet.SetLength(dataOffset + chunk);
    if (!p) break;
    uint32_t n = 0;
    if (chunk) {
      file.read(reinterpret_cast<char*>(p + dataOffset), chunk);
      n = static_cast<uint32_t>(file.gcount());
      // A read error must not pass for the end of the file.
      if (file.bad()) break;
    }
    packet.SetLength(dataOffset + n);
    CPacketHeader::StoreLe32(p + CPacketHeader::kSize, session ? (n | kSessionFlag) : n);
    if (session) {
      CPacketHeader::StoreLe32(p + CPacketHeader::kSize + 4, 0);
      CPacketHeader::StoreLe64(p + CPacketHeader::kSize + 8, session);
    }
    if (!Exchange(packet, request)) break;
    if (request.Wait(GetNullProgress(), GetTimeout()) != response::kFileWriteReply) break;
    transferred += n;
    shown.Moved(transferred);
    if (progress.IsCancelled()) break;
    request.Rearm();
    if (n == 0) return true;  // the empty chunk told the server the file is complete
  }
  if (session) CloseTransfer(session);
  return false;
}

namespace {

// Where a download's chunks go, decided once the announced size is known:
// the stream, or null with the refusal.
using DownloadAccept = std::function<std::ostream*(uint64_t announced, DownloadResult& refusal)>;

// The download loop under DownloadFile and DownloadToFile.
DownloadResult Download(CVexaUserClient& client, const std::u16string& fileName, IProgressBase& progress,
                        const DownloadAccept& accept) {
  if (!client.IsConnected()) return DownloadResult::kFailed;
  CFileOpenRequest open;
  open.Filename = fileName;
  CFileOpenReply reply;
  CRecordOutput<CFileOpenReply> replyOutput(reply);
  {
    CDataBuffer packet;
    if (!BeginPacket(packet, command::kFileOpen)) return DownloadResult::kFailed;
    COstreamOnPacket out(packet);
    if (!WriteMembers(open, out)) return DownloadResult::kFailed;
    CPendingRequest request(client.GetRequestTable(), &replyOutput, response::kFileOpenReply);
    if (!client.Exchange(packet, request) ||
        request.Wait(GetNullProgress(), client.GetTimeout()) != response::kFileOpenReply) {
      return DownloadResult::kFailed;
    }
  }
  const uint64_t session = reply.SessionId;
  DownloadResult refusal = DownloadResult::kFailed;
  std::ostream* const file = accept(reply.Filesize, refusal);
  if (!file) {
    // Refused before a chunk was asked for.
    if (session) client.CloseTransfer(session);
    return refusal;
  }
  CThrottledProgress shown(progress, reply.Filesize);

  CFileReadRequest read;
  read.Size = CVexaUserClient::kChunkSize;
  read.SessionId = session;
  CDataBuffer packet;
  bool ok = BeginPacket(packet, command::kFileRead);
  if (ok) {
    COstreamOnPacket out(packet);
    ok = WriteMembers(read, out);
  }
  CDownloadOutput chunk(*file, reply.Filesize);
  CPendingRequest request(client.GetRequestTable(), &chunk, response::kFileChunk);
  uint64_t received = 0;
  ok = ok && client.Exchange(packet, request);
  DownloadResult result = DownloadResult::kFailed;
  while (ok && request.Wait(GetNullProgress(), client.GetTimeout()) == response::kFileChunk) {
    if (chunk.WriteFailed()) {
      result = DownloadResult::kFileError;
      break;
    }
    const uint32_t n = chunk.GetLastLength();
    if (n == 0) return DownloadResult::kDone;
    received += n;
    shown.Moved(received);
    if (progress.IsCancelled()) break;
    request.Rearm();
    chunk.Reset();
    if (!client.Exchange(packet, request)) break;
  }
  if (chunk.Overran()) return DownloadResult::kRefusedOverrun;  // the link has ended: nothing to close
  if (session) client.CloseTransfer(session);
  return result;
}

}  // namespace

bool CVexaUserClient::DownloadFile(const std::u16string& fileName, std::ostream& file, IProgressBase& progress,
                                   bool* overran) {
  const DownloadResult result =
      Download(*this, fileName, progress, [&file](uint64_t, DownloadResult&) { return &file; });
  if (overran) *overran = result == DownloadResult::kRefusedOverrun;
  return result == DownloadResult::kDone;
}

DownloadResult CVexaUserClient::DownloadToFile(const std::u16string& fileName, const std::string& path,
                                               const CDownloadLimits& limits, IProgressBase& progress) {
  const std::filesystem::path target(path);
  std::ofstream file;
  bool opened = false;
  DownloadResult result = Download(*this, fileName, progress, [&](uint64_t announced, DownloadResult& refusal) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    refusal = CheckAnnouncedSize(announced, limits, folder.string());
    if (refusal != DownloadResult::kDone) return static_cast<std::ostream*>(nullptr);
    // Only an accepted download touches the file: a refused one leaves
    // whatever was there.
    file.open(target, std::ios::binary | std::ios::trunc);
    opened = file.is_open();
    refusal = DownloadResult::kFileError;
    return opened ? static_cast<std::ostream*>(&file) : nullptr;
  });
  if (file.is_open()) {
    file.close();
    // A file that could not be completed on disk is no download.
    if (result == DownloadResult::kDone && file.fail()) result = DownloadResult::kFileError;
  }
  if (result == DownloadResult::kRefusedOverrun && opened) {
    // Bytes past the announced size: nothing of it can be trusted.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  switch (result) {
    case DownloadResult::kRefusedTooLarge:
    case DownloadResult::kRefusedDiskSpace:
    case DownloadResult::kRefusedOverrun:
      platform::WriteSystemLog(platform::LogLevel::kWarning,
                               "download of " + path + " refused: " + DownloadResultText(result));
      break;
    default:
      break;
  }
  m_lastDownload.store(result);
  return result;
}
