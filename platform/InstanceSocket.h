#pragma once
// The stand-in for a named auto-reset event in the global namespace: an
// abstract Unix socket named after the event and a user id, so each user has
// one. It exists while its owner listens; connecting and sending one byte
// signals it; each byte releases one Wait.
//
//   platform::InstanceSocket me = platform::InstanceSocket::Create(name, getuid());
//   if (!me.IsOpen()) { platform::InstanceSocket::Signal(name, getuid()); return 0; }
//   while (me.Wait(platform::kInfinite, &stop) == platform::InstanceSocket::Result::kSignalled) ShowWindow();
//
// Only the owning user or root may signal: a byte from any other peer
// (SO_PEERCRED at accept) is dropped with its connection. Exists and Signal
// in turn trust a listener only when it runs as the named user or root, so
// another account cannot stand in for a user's instance. No check ever
// blocks: a listener that does not accept (its backlog full) is given
// kCheckDeadlineMs, then taken for what it is, a squatter or a busy owner.
//
// Thread safety: Create, Exists and Signal from any thread; Wait from one
// thread at a time per object. Failures return an empty object or false;
// nothing throws.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/UnixSocket.h"

namespace platform {

class InstanceSocket final {
 public:
  // Signals that arrived and were not yet waited for, kept at most; more
  // are one signal each of no further effect.
  static constexpr size_t kMaxPendingSignals = 64;
  // Signallers whose byte has not arrived yet, kept at most; the oldest is
  // dropped for a newer one.
  static constexpr size_t kMaxPendingPeers = 16;

  // How long Exists, Signal and Probe wait for a listener whose backlog is
  // full before they give up on it.
  static constexpr uint32_t kCheckDeadlineMs = 250;

  enum class Result { kSignalled, kTimeout, kStopped, kFailed };

  // What listens on a user's instance address.
  struct Probe {
    enum class State {
      kAbsent,    // nobody
      kRunning,   // the user (or root): the instance, even one too busy to accept
      kSquatted,  // another account
      kBusy,      // a listener that did not accept, owner unknown
    };
    State state = State::kAbsent;
    long listenerUid = -1;  // who listens, when it can be told
  };

  InstanceSocket() = default;
  InstanceSocket(InstanceSocket&&) noexcept = default;
  InstanceSocket& operator=(InstanceSocket&&) noexcept = default;
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Starts listening; empty when the name is taken (or cannot be had).
  static InstanceSocket Create(const std::string& eventName, uid_t uid);
  static Probe Check(const std::string& eventName, uid_t uid);
  // True when uid's instance is listening.
  static bool Exists(const std::string& eventName, uid_t uid);
  // Sends one signal to uid's instance; false when there is none or the
  // byte could not be sent.
  static bool Signal(const std::string& eventName, uid_t uid);
  // The abstract socket name for the event and user.
  static std::string AddressName(const std::string& eventName, uid_t uid);

  bool IsOpen() const { return m_listener.IsOpen(); }
  // Takes one signal, waiting up to timeoutMs; stop (may be null) ends the
  // wait with kStopped.
  Result Wait(uint32_t timeoutMs, Event* stop);

 private:
  void AcceptPeers();
  void ReadPeer(size_t index);
  void AddSignals(size_t count);

  UnixSocket m_listener;
  uid_t m_owner = 0;
  std::vector<UnixSocket> m_peers;
  size_t m_pending = 0;
};

}  // namespace platform
