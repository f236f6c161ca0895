#pragma once
// CPipeClient: the plug-in's end of one user's daemon pipe. Each Send call
// is one blocking exchange: the request goes out whole, the reply is read
// and checked (crc, id, a code and body that kind may get:
// pipe_protocol::ParseReply), and the call returns true exactly when the
// daemon answered 256. LastReply() says how the exchange ended, so that a
// daemon that went away can be told from one that refused. Replies are
// awaited kReplyTimeoutMs at most, EndDoc's kEndDocReplyTimeoutMs (the
// daemon decides the job's fate first).
//
//   CPipeClient client(pipe_protocol::kPipeName, jobOwnerUid);
//   if (!client.SendStartDoc(u"Report", 42, devmode)) fail the job
//   const PipeReply end = client.Exchange(pipe_protocol::kEndDoc, {}, 0, devmode);
//   if (end.Is(pipe_protocol::kKept)) tell the spooler end.reason
//
// The connection is opened by the first exchange (waiting up to 1000 ms for
// a server) and kept for later ones. Another account can listen on the
// address first, so the listener's credentials are checked before anything
// is sent: only the daemon's uid or root is spoken to; anyone else counts as
// "daemon not running" and is reported on standard error. A broken
// connection (write or read failed, reply late or malformed) is closed,
// so the next exchange opens afresh instead of failing on a dead stream.
//
// Thread safety: one exchange at a time; the object belongs to one thread
// at a time. Nothing throws.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "intake/PipeProtocol.h"
#include "platform/UnixSocket.h"

// How one exchange ended.
struct PipeReply {
  enum class Status {
    kAnswered,  // code and reason hold the daemon's reply
    kNoDaemon,  // no listener within the open limit, or not the daemon's user: nothing was sent
    kLost,      // the connection failed or ended before the reply: the daemon went away
    kTimedOut,  // no reply within the limit
    kBroken,    // bytes that are no reply of ours (crc, id, code, body)
  };
  Status status = Status::kNoDaemon;
  uint32_t code = 0;
  std::u16string reason;

  bool Is(uint32_t c) const { return status == Status::kAnswered && code == c; }
};

class CPipeClient final {
 public:
  CPipeClient(std::string pipeName, uid_t daemonUid);
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  bool SendStartDoc(const std::u16string& documentName, uint32_t jobId, const pipe_protocol::Devmode& devmode);
  bool SendStartPage(const pipe_protocol::Devmode& devmode);
  // The page travels as the descriptor page (a sealed file, passed with the
  // request's bytes); name labels it in the daemon's log.
  bool SendEndPage(const std::u16string& name, int page, const pipe_protocol::Devmode& devmode);
  bool SendEndDoc(const pipe_protocol::Devmode& devmode);
  bool SendResetDevMode(const pipe_protocol::Devmode& devmode);

  // Opens the connection unless it is open; false when no server answered
  // or the listener is not the daemon's user or root.
  bool Open();
  bool IsOpen() const { return m_pipe.IsOpen(); }
  void Close();
  // The verified user id of the daemon at the other end, or -1 when not
  // connected.
  long ServerUid() const { return m_pipe.IsOpen() ? m_verifiedUid : -1; }

  // Which daemon to talk to; takes effect at the next open.
  void SetPipe(std::string name, uid_t daemonUid);
  // Tests shorten the reply limits.
  void SetReplyTimeout(uint32_t ms) { m_replyTimeoutMs = ms; }
  void SetEndDocTimeout(uint32_t ms) { m_endDocTimeoutMs = ms; }
  uint32_t GetEndDocTimeout() const { return m_endDocTimeoutMs; }

  // One exchange of a request of code (its fields as BuildRequest takes
  // them, with descriptor passed beside it unless -1). Anything but an
  // answer closes the connection.
  PipeReply Exchange(uint32_t code, const std::u16string& text, uint32_t jobId, const pipe_protocol::Devmode& devmode,
                     int descriptor = -1);
  // How the last exchange ended.
  const PipeReply& LastReply() const { return m_last; }

 private:
  std::string m_name;
  uid_t m_daemonUid;
  long m_verifiedUid = -1;
  uint32_t m_replyTimeoutMs = pipe_protocol::kReplyTimeoutMs;
  uint32_t m_endDocTimeoutMs = pipe_protocol::kEndDocReplyTimeoutMs;
  PipeReply m_last;
  platform::UnixSocket m_pipe;
};
