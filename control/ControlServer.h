#pragma once
// CControlServer: the daemon's end of the control socket that the `vexa`
// command talks to (control/ControlProtocol.h). It listens on the abstract
// address beside the instance socket, takes one connection at a time,
// checks its peer (SO_PEERCRED: the daemon's own uid only, root refused
// too: root has no per-user daemon of its own to ask, and refusing it
// keeps the rule one line), reads one bounded request, asks the target,
// writes one reply and closes.
//
//   control::CControlServer control(host::InstanceEventName(), getuid(), sessionCore);
//   ...                               // serves until it goes
//
// A refused peer is closed unanswered and its uid written to syslog once
// (a flood from one account costs one line). A peer that does not send its
// request within kRequestTimeoutMs, or sends more than kMaxRequestBytes
// without a line end, gets an "error" reply (as far as it reads) and is
// closed; so is one that does not take its reply within kWriteTimeoutMs.
// When the address is held by someone else the server says so in syslog
// once and keeps trying every retry interval.
//
// Thread safety: construction starts the server's own thread (when none
// can be had, it says so in syslog and the server stays closed), which is
// the only one that calls the target, one request at a time; the target must
// outlive the server. IsListening and RefusedPeers may be called from any
// thread. The destructor stops the thread and waits for it, including a
// target call in progress.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "control/ControlTarget.h"
#include "platform/Event.h"

namespace platform {
class UnixSocket;
}

namespace control {

class CControlServer final {
 public:
  static constexpr uint32_t kRetryMs = 1000;
  // Distinct refused uids named in syslog; later ones are counted only.
  static constexpr size_t kMaxLoggedPeers = 64;

  CControlServer(std::string instanceName, uid_t uid, IControlTarget& target);
  ~CControlServer();
  CControlServer(const CControlServer&) = delete;
  CControlServer& operator=(const CControlServer&) = delete;

  // True while the address is held and connections are taken.
  bool IsListening() const { return m_listening.load(); }
  // Connections taken from the listener so far, served or refused.
  uint64_t AcceptedPeers() const { return m_accepted.load(); }
  // Connections refused for their peer so far.
  uint64_t RefusedPeers() const { return m_refused.load(); }
  const std::string& Address() const { return m_address; }

 private:
  void Run();
  void Serve(platform::UnixSocket& peer);
  void Refuse(long uid);
  // Waits (watching the stop event) for a request line within the time-out;
  // an error reply's text when there is none.
  bool ReadRequest(platform::UnixSocket& peer, std::string& line, std::string& problem);
  std::string Answer(const std::string& line);
  bool WriteReply(platform::UnixSocket& peer, const std::string& reply);

  const std::string m_address;
  const uid_t m_owner;
  IControlTarget& m_target;
  platform::Event m_stop{platform::Event::Mode::kManualReset};
  std::atomic<bool> m_listening{false};
  std::atomic<uint64_t> m_accepted{0};
  std::atomic<uint64_t> m_refused{0};
  std::set<long> m_loggedPeers;  // the server's thread only
  std::thread m_thread;          // started when the rest exists
};

}  // namespace control
