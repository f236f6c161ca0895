#pragma once
// The seams of the service's session launcher: who is logged in at the
// machine's own seat (logind), starting a program as that user, the service
// manager's start-up and stop reports, and the stop signal.
//
// Thread safety: an ISessionSource is used by one thread (the launcher);
// the free functions from any thread.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

struct ActiveSession {
  uid_t uid = 0;
  // The session's environment: HOME, USER, XDG_RUNTIME_DIR, DISPLAY or
  // WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, … as "NAME=value".
  std::vector<std::string> environment;
};

class ISessionSource {
 public:
  virtual ~ISessionSource() = default;
  // The user of the active session of seat0; empty when nobody is there.
  virtual std::optional<ActiveSession> ActiveSeatSession() = 0;
};

// Asks logind (sd-login).
std::unique_ptr<ISessionSource> MakeLogindSessionSource();

// Starts exe as uid (the user's groups, setgid, setuid) with exactly
// environment, in the user's home folder, without arguments; returns its
// pid or -1. HeldUserProcess at once released.
pid_t StartProcessAsUser(const std::string& exe, uid_t uid, const std::vector<std::string>& environment);
// Collects children that have ended, so none is left a zombie.
void ReapChildren();
// True while pid (a child of ours) runs; reaps it when it has ended.
bool ChildRuns(pid_t pid);

// True when the service manager started us and listens for reports.
bool UnderServiceManager();
// The systemd unit whose cgroup this process is in ("x.service"); empty
// when there is none (no systemd, or a cgroup of no unit).
std::string OwnUnitName();
// sd_notify; false when the report could not be sent (no manager is not
// a failure: then true).
bool NotifyServiceManager(const std::string& state);

}  // namespace platform

namespace platform {

// The signals a service is controlled by, received through a descriptor:
// constructing blocks them for the calling thread and the threads it starts
// afterwards.
class ControlSignals final {
 public:
  ControlSignals();
  ~ControlSignals();
  ControlSignals(const ControlSignals&) = delete;
  ControlSignals& operator=(const ControlSignals&) = delete;

  bool IsOpen() const { return m_fd.IsValid(); }
  // The next signal's number; -1 on failure.
  int Wait();
  // True for the signals that stop a service (SIGTERM, SIGINT).
  static bool IsStop(int signal);

 private:
  UniqueFd m_fd;
};

// Names the syslog source (ident) of the messages that follow.
void OpenSystemLog(const char* ident);
// Runs path with args (no shell) and waits; its exit code, -1 when it could
// not run or was killed.
int RunAndWait(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform
