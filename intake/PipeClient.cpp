#include "intake/PipeClient.h"

#include <cstdio>

#include "platform/Tick.h"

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

std::optional<uint32_t> CPipeClient::Exchange(uint32_t code, const std::u16string& text, uint32_t jobId,
                                              const pipe_protocol::Devmode& devmode, int descriptor) {
  if (!Open()) return std::nullopt;
  // Sealed once, with the id the reply must carry.
  const uint32_t id = platform::GetTickCount();
  const CDataBuffer request = pipe_protocol::BuildRequest(code, id, text, jobId, devmode);
  if (request.GetLength() == 0) return std::nullopt;
  const bool written = descriptor >= 0
                           ? m_pipe.WriteAllWithDescriptor(request.GetData(), request.GetLength(), descriptor)
                           : m_pipe.WriteAll(request.GetData(), request.GetLength());
  if (!written) {
    Close();
    return std::nullopt;
  }
  CPacketReader reader(pipe_protocol::kMaxMessageBody);
  const bool waitsForUpload = code == pipe_protocol::kEndDoc;
  const CPacketReader::Result r = pipe_protocol::ReadMessage(m_pipe, reader, waitsForUpload ? 0 : m_replyTimeoutMs);
  // A reply carries nothing beside its bytes; whatever came is closed.
  m_pipe.TakePassed();
  if (r.status != CPacketReader::kPacket || r.header.id != id) {
    Close();
    return std::nullopt;
  }
  return r.header.code;
}

bool CPipeClient::SendStartDoc(const std::u16string& documentName, uint32_t jobId,
                               const pipe_protocol::Devmode& devmode) {
  const auto code = Exchange(pipe_protocol::kStartDoc, documentName, jobId, devmode);
  // Administrators read this line in the spooler's log.
  if (code) std::fprintf(stderr, "DEBUG: StartDoc result %d\n", static_cast<int>(*code));
  return code == pipe_protocol::kAccepted;
}

bool CPipeClient::SendStartPage(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kStartPage, {}, 0, devmode) ==
         pipe_protocol::kAccepted;
}

bool CPipeClient::SendEndPage(const std::u16string& name, int page, const pipe_protocol::Devmode& devmode) {
  if (page < 0) return false;
  return Exchange(pipe_protocol::kEndPage, name, 0, devmode, page) == pipe_protocol::kAccepted;
}

bool CPipeClient::SendEndDoc(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kEndDoc, {}, 0, devmode) ==
         pipe_protocol::kAccepted;
}

bool CPipeClient::SendResetDevMode(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kResetDevMode, {}, 0, devmode) ==
         pipe_protocol::kAccepted;
}
