#include "intake/PipeClient.h"

#include <cstdio>

#include "platform/Tick.h"

namespace {

// A reply never has a body; one larger than this is a stream we do not speak.
constexpr uint32_t kMaxReplyBody = 65536;

}  // namespace

CPipeClient::CPipeClient(std::string pipeName, uid_t daemonUid) : m_name(std::move(pipeName)), m_daemonUid(daemonUid) {}

void CPipeClient::SetPipe(std::string name, uid_t daemonUid) {
  m_name = std::move(name);
  m_daemonUid = daemonUid;
}

bool CPipeClient::Open() {
  if (m_pipe.IsOpen()) return true;
  platform::UnixSocket pipe = platform::UnixSocket::Connect(pipe_protocol::PipeAddress(m_name, m_daemonUid),
                                                            pipe_protocol::kOpenTimeoutMs);
  if (!pipe.IsOpen()) return false;
  const long uid = pipe.PeerUid();
  if (uid < 0 || (uid != 0 && static_cast<uid_t>(uid) != m_daemonUid)) {
    // Someone else took the address before the daemon: nothing is said to
    // it, and the job is treated as one without a daemon.
    std::fprintf(stderr,
                 "ERROR: the print pipe of user %u is held by uid %ld, not by that user's VexaPrintDaemon; "
                 "treated as not running\n",
                 static_cast<unsigned>(m_daemonUid), uid);
    return false;
  }
  m_verifiedUid = uid;
  m_pipe = std::move(pipe);
  return true;
}

void CPipeClient::Close() { m_pipe.Close(); }

std::optional<uint32_t> CPipeClient::Exchange(std::vector<uint8_t> request) {
  if (request.size() < CPacketHeader::kSize || !Open()) return std::nullopt;
  CPacketHeader h = CPacketHeader::Load(request.data());
  h.id = platform::GetTickCount();
  h.length = static_cast<uint32_t>(request.size() - CPacketHeader::kSize);
  h.Seal();
  h.Store(request.data());

  uint8_t replyBytes[CPacketHeader::kSize];
  const bool waitsForUpload = h.code == pipe_protocol::kEndDoc;
  if (!m_pipe.WriteAll(request.data(), request.size()) ||
      !(waitsForUpload ? m_pipe.ReadExact(replyBytes, sizeof(replyBytes))
                       : m_pipe.ReadExactWithin(replyBytes, sizeof(replyBytes), m_replyTimeoutMs))) {
    Close();
    return std::nullopt;
  }
  const CPacketHeader reply = CPacketHeader::Load(replyBytes);
  if (!reply.IsSealed() || reply.id != h.id || reply.length > kMaxReplyBody) {
    Close();
    return std::nullopt;
  }
  if (reply.length != 0) {
    std::vector<uint8_t> body(reply.length);
    if (!m_pipe.ReadExactWithin(body.data(), body.size(), m_replyTimeoutMs)) {
      Close();
      return std::nullopt;
    }
  }
  return reply.code;
}

bool CPipeClient::SendStartDoc(const std::u16string& documentName, uint32_t jobId,
                               const pipe_protocol::Devmode& devmode) {
  const auto code = Exchange(pipe_protocol::BuildStartDoc(0, documentName, jobId, devmode));
  // Administrators read this line in the spooler's log.
  if (code) std::fprintf(stderr, "DEBUG: StartDoc result %d\n", static_cast<int>(*code));
  return code == pipe_protocol::kAccepted;
}

bool CPipeClient::SendStartPage(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 0, devmode)) ==
         pipe_protocol::kAccepted;
}

bool CPipeClient::SendEndPage(const std::u16string& path, const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::BuildEndPage(0, path, devmode)) == pipe_protocol::kAccepted;
}

bool CPipeClient::SendEndDoc(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 0, devmode)) ==
         pipe_protocol::kAccepted;
}

bool CPipeClient::SendResetDevMode(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 0, devmode)) ==
         pipe_protocol::kAccepted;
}
