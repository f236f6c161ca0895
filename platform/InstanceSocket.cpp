/*
 * Lets processes signal a user's running instance through a socket whose connections carry signals
 * as bytes. Create listens; Signal connects and writes one byte, Exists only connects, and Check
 * also reports who listens. On the listening side Wait does the work: it polls the listener, the
 * stop event and the accepted peers, turns received bytes into m_pending, and takes one from it
 * per kSignalled result. This object accepts and reads nothing between calls to Wait.
 */
#include "platform/InstanceSocket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/SocketListeners.h"

namespace platform {
namespace {

bool IsTrustedListener(const UnixSocket& connection, uid_t uid) {
  const long peer = connection.PeerUid();
  return peer == static_cast<long>(uid) || peer == 0;
}

UnixSocket ConnectTo(const std::string& eventName, uid_t uid) {
  // One attempt: an instance that is not listening right now does not exist.
  UnixSocket connection =
      UnixSocket::ConnectWithin(InstanceSocket::AddressName(eventName, uid), InstanceSocket::kCheckDeadlineMs);
  // Closing the connection makes a listener of another account look like no listener to Exists and
  // Signal.
  if (connection.IsOpen() && !IsTrustedListener(connection, uid)) connection.Close();
  return connection;
}

}  // namespace

std::string InstanceSocket::AddressName(const std::string& eventName, uid_t uid) {
  return eventName + "." + std::to_string(uid);
}

InstanceSocket InstanceSocket::Create(const std::string& eventName, uid_t uid) {
  InstanceSocket instance;
  instance.m_listener = UnixSocket::Listen(AddressName(eventName, uid), static_cast<int>(kMaxPendingPeers));
  instance.m_owner = uid;
  return instance;
}

InstanceSocket::Probe InstanceSocket::Check(const std::string& eventName, uid_t uid) {
  const std::string address = AddressName(eventName, uid);
  Probe probe;
  const UnixSocket connection = UnixSocket::ConnectWithin(address, kCheckDeadlineMs);
  if (!connection.IsOpen()) {
    if (errno != EAGAIN) return probe;  // nobody listens
    // A listener that does not accept: the kernel still names its owner.
    probe.listenerUid = AbstractListenerUid(address);
    // Without an owner there is nothing to compare, so the state is neither kRunning nor
    // kSquatted.
    if (probe.listenerUid < 0) {
      probe.state = Probe::State::kBusy;
    } else {
      const bool trusted = probe.listenerUid == static_cast<long>(uid) || probe.listenerUid == 0;
      probe.state = trusted ? Probe::State::kRunning : Probe::State::kSquatted;
    }
    return probe;
  }
  probe.listenerUid = connection.PeerUid();
  probe.state = IsTrustedListener(connection, uid) ? Probe::State::kRunning : Probe::State::kSquatted;
  return probe;
}

bool InstanceSocket::Exists(const std::string& eventName, uid_t uid) { return ConnectTo(eventName, uid).IsOpen(); }

bool InstanceSocket::Signal(const std::string& eventName, uid_t uid) {
  UnixSocket connection = ConnectTo(eventName, uid);
  const char signal = 1;
  return connection.IsOpen() && connection.WriteAll(&signal, 1);
}

// Saturates at the limit: with 60 pending and 5 new, 5 >= 64 - 60, so the result is 64. The
// subtraction cannot wrap because m_pending never exceeds the limit.
void InstanceSocket::AddSignals(size_t count) {
  m_pending = count >= kMaxPendingSignals - m_pending ? kMaxPendingSignals : m_pending + count;
}

// One peer per readiness: the listener blocks, and the next poll sees the rest.
void InstanceSocket::AcceptPeers() {
  UnixSocket peer(::accept4(m_listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!peer.IsOpen()) return;
  const long uid = peer.PeerUid();
  if (uid != static_cast<long>(m_owner) && uid != 0) return;  // closed unheard
  if (m_peers.size() >= kMaxPendingPeers) m_peers.erase(m_peers.begin());
  m_peers.push_back(std::move(peer));
}

// Reads until the non-blocking peer has nothing left. A closed peer stays in m_peers, so the
// indexes Wait is looping over remain valid.
void InstanceSocket::ReadPeer(size_t index) {
  char bytes[64];
  for (;;) {
    const ssize_t n = m_peers[index].ReadSome(bytes, sizeof bytes);
    if (n > 0) {
      AddSignals(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    m_peers[index].Close();  // end of stream or error: the signaller is done
    return;
  }
}

InstanceSocket::Result InstanceSocket::Wait(uint32_t timeoutMs, Event* stop) {
  if (!IsOpen()) return Result::kFailed;
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interrupted polls and peer traffic do not lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (m_pending > 0) {
      --m_pending;
      return Result::kSignalled;
    }
    std::vector<pollfd> fds;
    fds.push_back({m_listener.Fd(), POLLIN, 0});
    // poll ignores a negative descriptor; the placeholder keeps slot 1 taken, so peer i is at i +
    // 2 with or without stop.
    fds.push_back({stop ? stop->Fd() : -1, POLLIN, 0});
    for (const UnixSocket& peer : m_peers) fds.push_back({peer.Fd(), POLLIN, 0});
    int wait = -1;
    if (timeoutMs != kInfinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Result::kFailed;
    }
    if (ready == 0) return Result::kTimeout;
    // Bytes already here count before a stop that came with them.
    for (size_t i = 0; i < m_peers.size(); ++i) {
      if (fds[i + 2].revents) ReadPeer(i);
    }
    std::erase_if(m_peers, [](const UnixSocket& peer) { return !peer.IsOpen(); });
    // Runs after the peer loop, because adding or dropping peers earlier would break the match
    // between m_peers and fds.
    if (fds[0].revents & POLLIN) AcceptPeers();
    // With signals pending the stop is left unacquired for a later call; if TryAcquire fails, the
    // loop waits on.
    if (m_pending == 0 && fds[1].revents && stop && stop->TryAcquire()) return Result::kStopped;
  }
}

}  // namespace platform
