/*
 * Runs a loop on a thread of its own that opens the listening socket, accepts one peer and deals
 * with it to the end before accepting the next. Serve checks the peer's uid first, then passes the
 * line from ReadRequest to Answer, which turns it into a call on the target and an encoded reply
 * for WriteReply. The stop event takes part in every wait here and stays set once it is set, so
 * the destructor can end the loop from whichever wait it is in. A target call in progress is not
 * interrupted.
 */
#include "control/ControlServer.h"

#include <errno.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "control/ControlProtocol.h"
#include "platform/PeerCredentials.h"
#include "platform/SystemLog.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"

namespace control {
namespace {

constexpr int kBacklog = 16;
// A failed accept (out of descriptors) leaves the peer queued; waiting a
// little keeps the readable listener from spinning the thread.
constexpr uint32_t kAcceptBackoffMs = 100;

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives a wait of 1 ms and not 0, which would time out early. A deadline
// that has passed gives 0, since a negative count would wrap to a huge unsigned wait.
uint32_t MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

std::string ErrorReply(int code, const std::string& message) {
  Reply reply;
  reply.kind = Reply::Kind::kError;
  reply.result = {code, message};
  return EncodeReply(reply);
}

}  // namespace

CControlServer::CControlServer(std::string instanceName, uid_t uid, IControlTarget& target)
    : m_address(ControlAddress(instanceName, uid)), m_owner(uid), m_target(target) {
  try {
    // Run may use the other members at once: m_thread is declared last, so they are all
    // constructed by now.
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    // The daemon goes on without it; the command then says that it runs
    // without its control socket.
    platform::WriteSystemLog(platform::LogLevel::kError,
                             std::string("control socket: its thread cannot be started: ") + e.what());
  }
}

CControlServer::~CControlServer() {
  // Set before the join, or Run would go on waiting and the join would not return. The thread is
  // not joinable when the constructor failed to start it.
  m_stop.Set();
  if (m_thread.joinable()) m_thread.join();
}

void CControlServer::Run() {
  platform::UnixSocket listener;
  // True from the first logged failure until the address opens, so one outage gives one error line
  // and one line at its end.
  bool reported = false;
  while (!m_stop.IsSignalled()) {
    if (!listener.IsOpen()) {
      listener = platform::UnixSocket::Listen(m_address, kBacklog);
      if (!listener.IsOpen()) {
        if (!reported) {
          // Say who holds it: the command will refuse to talk to them.
          const int error = errno;
          // errno is saved first because this connection attempt can change it. With a negative
          // uid the message falls back to the saved error.
          const long holder = platform::UnixSocket::Connect(m_address, 0).PeerUid();
          platform::WriteSystemLog(platform::LogLevel::kError,
                                   "control socket " + m_address + " cannot be opened: " +
                                       (holder >= 0 ? "it is held by a process of uid " + std::to_string(holder)
                                                    : std::string(std::strerror(error))) +
                                       "; the vexa command cannot reach this daemon until it is free");
          reported = true;
        }
        m_stop.Wait(kRetryMs);
        continue;
      }
      if (reported) platform::WriteSystemLog(platform::LogLevel::kInfo, "control socket " + m_address + " is open now");
      reported = false;
      m_listening.store(true);
    }
    platform::WaitItem items[] = {platform::WaitItem::For(m_stop), platform::WaitItem::Readable(listener.Fd())};
    // Only index 1, the listener, leads to an accept. Any other result returns to the loop
    // condition, which ends the loop once the stop event is set.
    if (platform::WaitAny(items, 2, platform::kInfinite) != 1) continue;
    platform::UnixSocket peer = listener.Accept();
    if (!peer.IsOpen()) {
      m_stop.Wait(kAcceptBackoffMs);
      continue;
    }
    m_accepted.fetch_add(1);
    Serve(peer);
  }
  m_listening.store(false);
}

void CControlServer::Refuse(long uid) {
  // Counted before the early returns, so refusals that are not logged are included.
  m_refused.fetch_add(1);
  if (m_loggedPeers.count(uid)) return;
  // The 64th distinct uid is still logged, and its line carries the closing note added below. From
  // the 65th on nothing is inserted, which bounds both the set and the log.
  if (m_loggedPeers.size() >= kMaxLoggedPeers) return;
  m_loggedPeers.insert(uid);
  const std::string who = uid >= 0 ? "uid " + std::to_string(uid) : std::string("a peer whose user is unknown");
  std::string line = "control socket: refused a connection from " + who + " (only uid " + std::to_string(m_owner) +
                     " is answered; further refusals of it are not logged)";
  if (m_loggedPeers.size() == kMaxLoggedPeers) line += "; refusals of other accounts are no longer logged";
  platform::WriteSystemLog(platform::LogLevel::kWarning, line);
}

void CControlServer::Serve(platform::UnixSocket& peer) {
  const std::optional<platform::PeerCredentials> credentials = platform::GetPeerCredentials(peer.Fd());
  // A peer whose credentials cannot be read is refused like a foreign uid. It is passed on as -1,
  // so all such peers share one log entry.
  if (!credentials || credentials->uid != m_owner) {
    Refuse(credentials ? static_cast<long>(credentials->uid) : -1);
    return;  // closed unanswered: nothing of the request is read
  }
  std::string line, problem;
  std::string reply;
  // There are three outcomes: a line to answer, a failure with a problem text to send back, and a
  // failure with an empty text that ends without a reply.
  if (ReadRequest(peer, line, problem)) {
    reply = Answer(line);
  } else if (!problem.empty()) {
    reply = ErrorReply(kExitUsage, problem);
  } else {
    return;  // the peer went, or the server stops
  }
  if (!WriteReply(peer, reply)) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             "control socket: a reply could not be delivered (the command did not take it)");
  }
}

bool CControlServer::ReadRequest(platform::UnixSocket& peer, std::string& line, std::string& problem) {
  // One deadline covers the whole request, so a peer that sends single bytes gains no extra time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  std::string buffer;
  for (;;) {
    platform::WaitItem items[] = {platform::WaitItem::For(m_stop), platform::WaitItem::Readable(peer.Fd())};
    const int ready = platform::WaitAny(items, 2, MsLeft(deadline));
    if (ready == 0) return false;
    if (ready == platform::kWaitTimeout) {
      problem = "no request within " + std::to_string(kRequestTimeoutMs) + " ms";
      return false;
    }
    if (ready != 1) return false;
    // One byte past the bound tells a request that is too long.
    char chunk[512];
    // At least 2 here, since the loop goes on only while the buffer is shorter than
    // kMaxRequestBytes.
    const size_t room = kMaxRequestBytes + 1 - buffer.size();
    const ssize_t n = peer.ReadSome(chunk, room < sizeof chunk ? room : sizeof chunk);
    if (n <= 0) return false;
    const size_t before = buffer.size();
    buffer.append(chunk, static_cast<size_t>(n));
    // Only the new bytes are searched; the earlier ones are known to hold no line end.
    const size_t lf = buffer.find('\n', before);
    // The line end counts towards the bound. Bytes after it are dropped with the buffer, so a
    // connection carries one request.
    if (lf != std::string::npos && lf + 1 <= kMaxRequestBytes) {
      line = buffer.substr(0, lf);
      return true;
    }
    if (buffer.size() >= kMaxRequestBytes) {
      problem = "a request is at most " + std::to_string(kMaxRequestBytes) + " bytes";
      return false;
    }
  }
}

std::string CControlServer::Answer(const std::string& line) {
  std::string error;
  const std::optional<Request> request = DecodeRequest(line, &error);
  if (!request) return ErrorReply(kExitUsage, error);
  Reply reply;
  // The status and job commands set the kind that matches the member they fill; the others fill
  // only result and leave kind as Reply initializes it.
  switch (request->command) {
    case Command::kStatus:
      reply.kind = Reply::Kind::kStatus;
      reply.status = m_target.GetStatus();
      break;
    case Command::kJobs:
    case Command::kOutbox:
      reply.kind = Reply::Kind::kJobs;
      reply.jobs = request->command == Command::kJobs ? m_target.WaitingDocuments() : m_target.Outbox();
      reply.totalJobs = static_cast<uint32_t>(reply.jobs.size());
      break;
    case Command::kSend:
      reply.result = m_target.SendOutbox();
      break;
    case Command::kDrop:
      reply.result = m_target.DropOutboxJob(request->argument);
      break;
    case Command::kLogin:
      reply.result = m_target.Login();
      break;
    case Command::kLogout:
      reply.result = m_target.Logout();
      break;
    case Command::kShow:
      reply.result = m_target.ShowWindow();
      break;
  }
  return EncodeReply(reply);
}

bool CControlServer::WriteReply(platform::UnixSocket& peer, const std::string& reply) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = peer.WriteSome(reply.data() + sent, reply.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A full socket buffer, or a write of 0 bytes, goes on to the wait below; other errors give
    // the reply up.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    platform::WaitItem items[] = {platform::WaitItem::For(m_stop), platform::WaitItem::Writable(peer.Fd())};
    if (platform::WaitAny(items, 2, MsLeft(deadline)) != 1) return false;
  }
  return true;
}

}  // namespace control
