/*
 * Carries out one request and its reply at a time over a connection that is opened on demand and
 * kept while exchanges are answered. The Send methods choose the request's fields and go through
 * Exchange, which opens and checks the pipe, writes the sealed request, reads one reply and
 * matches it to the request. The outcome stays in m_last, so a caller that got false should look
 * at LastReply() before the next exchange replaces it.
 */
#include "intake/PipeClient.h"

#include <errno.h>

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
  // The sign is tested before the cast: -1 turned into uid_t would be a large number that looks
  // like a user id.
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
  // Stored after the check, so an open m_pipe is one whose peer has passed it, and the early
  // return above needs no second check.
  m_pipe = std::move(pipe);
  return true;
}

void CPipeClient::Close() { m_pipe.Close(); }

PipeReply CPipeClient::Exchange(uint32_t code, const std::u16string& text, uint32_t jobId,
                                const pipe_protocol::Devmode& devmode, int descriptor) {
  m_last = PipeReply{};
  // Closes the pipe for anything but an answer, so that a reply arriving late cannot be read as
  // the answer to the next request.
  const auto end = [&](PipeReply::Status status) {
    m_last.status = status;
    if (status != PipeReply::Status::kAnswered) Close();
    return m_last;
  };
  if (!Open()) return end(PipeReply::Status::kNoDaemon);
  // Sealed once, with the id the reply must carry.
  const uint32_t id = platform::GetTickCount();
  const CDataBuffer request = pipe_protocol::BuildRequest(code, id, text, jobId, devmode);
  // Nothing went out: the stream is still good.
  if (request.GetLength() == 0) return m_last = PipeReply{PipeReply::Status::kBroken, 0, {}};
  const bool written = descriptor >= 0
                           ? m_pipe.WriteAllWithDescriptor(request.GetData(), request.GetLength(), descriptor)
                           : m_pipe.WriteAll(request.GetData(), request.GetLength());
  if (!written) return end(PipeReply::Status::kLost);
  CPacketReader reader(pipe_protocol::kMaxReplyBody);
  const uint32_t limit = code == pipe_protocol::kEndDoc ? m_endDocTimeoutMs : m_replyTimeoutMs;
  bool ended = false;
  const CPacketReader::Result r = pipe_protocol::ReadMessage(m_pipe, reader, limit, &ended);
  // errno is read before TakePassed, which may change it, and counts only when the socket read
  // itself failed.
  const bool timedOut = ended && errno == ETIMEDOUT;
  // A reply carries nothing beside its bytes; whatever came is closed.
  m_pipe.TakePassed();
  if (r.status != CPacketReader::kPacket) {
    if (!ended) return end(PipeReply::Status::kBroken);  // bytes that break the framing
    return end(timedOut ? PipeReply::Status::kTimedOut : PipeReply::Status::kLost);
  }
  const CDataBuffer packet = reader.TakePacket();
  pipe_protocol::Reply reply;
  if (r.header.id != id || !pipe_protocol::ParseReply(code, packet.GetData(), packet.GetLength(), reply))
    return end(PipeReply::Status::kBroken);
  m_last.code = reply.code;
  m_last.reason = std::move(reply.reason);
  return end(PipeReply::Status::kAnswered);
}

bool CPipeClient::SendStartDoc(const std::u16string& documentName, uint32_t jobId,
                               const pipe_protocol::Devmode& devmode) {
  const PipeReply reply = Exchange(pipe_protocol::kStartDoc, documentName, jobId, devmode);
  // Administrators read this line in the spooler's log.
  if (reply.status == PipeReply::Status::kAnswered)
    std::fprintf(stderr, "DEBUG: StartDoc result %d\n", static_cast<int>(reply.code));
  return reply.Is(pipe_protocol::kAccepted);
}

bool CPipeClient::SendStartPage(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kStartPage, {}, 0, devmode).Is(pipe_protocol::kAccepted);
}

// A negative page is turned away because Exchange takes -1 as no descriptor and would send the
// request without its page. LastReply() then still tells of the exchange before.
bool CPipeClient::SendEndPage(const std::u16string& name, int page, const pipe_protocol::Devmode& devmode) {
  if (page < 0) return false;
  return Exchange(pipe_protocol::kEndPage, name, 0, devmode, page).Is(pipe_protocol::kAccepted);
}

// False also covers a job that was kept or discarded; the code in LastReply() tells these apart.
// The empty text and job id 0 are not sent, as this kind has no fields for them.
bool CPipeClient::SendEndDoc(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kEndDoc, {}, 0, devmode).Is(pipe_protocol::kAccepted);
}

bool CPipeClient::SendResetDevMode(const pipe_protocol::Devmode& devmode) {
  return Exchange(pipe_protocol::kResetDevMode, {}, 0, devmode).Is(pipe_protocol::kAccepted);
}
