#include "intake/PipeClient.h"

#include <cstdio>

#include "platform/Tick.h"

namespace {

// A reply never has a body; one larger than this is a stream we do not speak.
constexpr uint32_t kMaxReplyBody = 65536;

}  // namespace

CPipeClient::CPipeClient(std::string pipeName) : m_name(std::move(pipeName)) {}

bool CPipeClient::Open() {
  if (m_pipe.IsOpen()) return true;
  m_pipe = platform::UnixSocket::Connect(m_name, pipe_protocol::kOpenTimeoutMs);
  return m_pipe.IsOpen();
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
  if (!m_pipe.WriteAll(request.data(), request.size()) || !m_pipe.ReadExact(replyBytes, sizeof(replyBytes))) {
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
    if (!m_pipe.ReadExact(body.data(), body.size())) {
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
  if (code) std::fprintf(stderr, "StartDoc result %d\n", static_cast<int>(*code));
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
