/*
 * Carries one request to the daemon over a Unix socket and turns whatever happens into an exit
 * code with either a reply or a sentence. Ask connects once, compares the peer's uid with its own,
 * writes the line and then reads until the daemon closes. Only then is the collected text decoded,
 * and the reply's kind and code choose the exit code. The order matters: the uid check must stay
 * before the write, and a single deadline spans the waiting and reading.
 */
#include "control/ControlClient.h"

#include <errno.h>

#include <chrono>
#include <cstring>

#include "platform/InstanceSocket.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"

namespace control {
namespace {

using Clock = std::chrono::steady_clock;

// The reply stays empty in such an outcome, so a caller must look at the problem text instead.
CControlClient::Outcome Failed(int code, std::string problem) {
  CControlClient::Outcome outcome;
  outcome.exitCode = code;
  outcome.problem = std::move(problem);
  return outcome;
}

// A daemon's own failure code when it is one an exit status can carry.
int ExitCodeOf(int code) { return code >= 1 && code <= 125 ? code : kExitFailed; }

}  // namespace

// Members are initialised in the order of their declaration, so the address is built from
// m_instanceName, which is already set; the parameter has been moved from by then. Declaring
// m_address first would break this.
CControlClient::CControlClient(std::string instanceName, uid_t uid)
    : m_instanceName(std::move(instanceName)), m_address(ControlAddress(m_instanceName, uid)), m_uid(uid) {}

CControlClient::Outcome CControlClient::Ask(const Request& request, uint32_t timeoutMs) const {
  // The same bounds as in DecodeRequest, applied before connecting: an id of 512 bytes passes, one
  // of 513 or an empty one ends here as a usage error.
  if (request.command == Command::kDrop && (request.argument.empty() || request.argument.size() > kMaxJobIdBytes)) {
    return Failed(kExitUsage, "a job id is 1 to " + std::to_string(kMaxJobIdBytes) + " bytes long");
  }
  // One attempt: a daemon that is not listening now is not running.
  platform::UnixSocket socket = platform::UnixSocket::Connect(m_address, 0);
  if (!socket.IsOpen()) {
    // For a Unix socket EAGAIN means the listener's queue is full, so a daemon does exist; the
    // exit code says no answer rather than no instance.
    if (errno == EAGAIN) return Failed(kExitNoAnswer, "the daemon is too busy to take the connection; try again");
    if (errno == ECONNREFUSED || errno == ENOENT) {
      // A daemon may run without the control socket: one of a version
      // before it, or one that is still starting.
      if (platform::InstanceSocket::Exists(m_instanceName, m_uid)) {
        return Failed(kExitNoAnswer, "your VexaPrintDaemon runs but its control socket is not open; try again, "
                                     "or restart it if it is an older version");
      }
      return Failed(kExitNoInstance, "no VexaPrintDaemon of yours is running");
    }
    return Failed(kExitNoInstance, std::string("the daemon's control socket cannot be reached: ") + std::strerror(errno));
  }
  const long holder = socket.PeerUid();
  if (holder != static_cast<long>(m_uid)) {
    return Failed(kExitRefused, "the control socket is held by " +
                                    (holder >= 0 ? "uid " + std::to_string(holder) : std::string("an unknown user")) +
                                    ", not by your daemon; nothing was sent");
  }
  const std::string line = EncodeRequest(request) + "\n";
  // A refusing daemon closes at once; what it said (nothing) is read below.
  const bool sent = socket.WriteAll(line.data(), line.size());

  // Zero selects the command's own limit, for example 10,000 ms for a status and 300,000 ms for a
  // send.
  const uint32_t limit = timeoutMs ? timeoutMs : ReplyTimeoutMs(request.command);
  // The deadline is fixed once for the whole reply, so a daemon that sends a few bytes at a time
  // cannot extend it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
  std::string text;
  for (;;) {
    // Rounding up turns a remaining 0.4 ms into a wait of 1 ms instead of 0. A negative rest is
    // replaced by 0 below, since as an unsigned number it would be a very long wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    platform::WaitItem items[] = {platform::WaitItem::Readable(socket.Fd())};
    const int ready = platform::WaitAny(items, 1, left > 0 ? static_cast<uint32_t>(left) : 0);
    if (ready == platform::kWaitTimeout) {
      return Failed(kExitNoAnswer, "the daemon did not answer within " + std::to_string(limit / 1000) + " s");
    }
    if (ready != 0) return Failed(kExitNoAnswer, std::string("waiting for the answer failed: ") + std::strerror(errno));
    char chunk[16384];
    const ssize_t n = socket.ReadSome(chunk, sizeof chunk);
    if (n < 0) {
      // A reset before any byte arrived is how a refusal can look, so it leaves the loop for the
      // empty-text case; after some text it is a broken answer.
      if (text.empty() && (errno == ECONNRESET || errno == EPIPE)) break;
      return Failed(kExitNoAnswer, std::string("reading the answer failed: ") + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so the text never grows more than one chunk beyond the limit.
    if (text.size() > kMaxReplyBytes) {
      return Failed(kExitNoAnswer, "the answer is longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    }
  }
  if (text.empty()) {
    return Failed(kExitRefused, sent ? "the daemon closed the connection without an answer (refused)"
                                     : "the daemon refused the connection");
  }
  std::string error;
  std::optional<Reply> reply = DecodeReply(text, &error);
  if (!reply) return Failed(kExitNoAnswer, "the daemon's answer cannot be read: " + error);
  Outcome outcome;
  switch (reply->kind) {
    case Reply::Kind::kStatus:
    case Reply::Kind::kJobs:
      outcome.exitCode = kExitDone;
      break;
    case Reply::Kind::kResult:
      // ExitCodeOf passes 1 to 125 through and turns the rest into kExitFailed: 6 stays 6, while
      // 200 or -3 becomes 1.
      outcome.exitCode = reply->result.code == 0 ? kExitDone : ExitCodeOf(reply->result.code);
      break;
    case Reply::Kind::kError:
      // An error whose code is 0 also becomes kExitFailed, so a refused request never ends as
      // success.
      outcome.exitCode = ExitCodeOf(reply->result.code);
      break;
  }
  // Moved last because the switch above still reads the reply.
  outcome.reply = std::move(reply);
  return outcome;
}

}  // namespace control
