#pragma once
// The service's launcher thread: every 5000 ms, when the user of the active
// seat0 session has no instance socket, it starts our executable as that
// user with the session's environment, then waits (bounded) until the new
// process's instance socket exists.
//
// It cannot be turned against anyone: it starts the program only for a
// login account (never root, a system account or one without a login
// shell); a user's instance address held by another account is reported
// once and starts nothing; starts per user are bounded and back off
// (CStartThrottle); every check and wait ends within a short deadline or at
// the stop event. The program gets its own standard output and error (the
// user's journal streams, else /dev/null) and, where systemd runs, its own
// scope in the user's slice before it runs a single instruction; without
// systemd it is forked in place, as it always was (said once in the log).
//
//   host::CSessionLauncher launcher(options);
//   launcher.Start();            // runs on a CThreading worker
//   launcher.Stop();             // signals the stop event and joins
//
// Thread safety: Start and Stop from the service's main thread; the poll
// runs on the launcher thread and shares only the stop event with it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/StartThrottle.h"
#include "net/Threading.h"
#include "platform/system/LoginAccounts.h"
#include "platform/system/ScopeStarter.h"
#include "platform/system/Session.h"

namespace host {

// Set in the environment of every program the launcher starts: a program
// that finds it never runs a launcher of its own.
inline constexpr char kLaunchedByServiceVariable[] = "VEXA_LAUNCHED_BY_SERVICE";

struct LauncherOptions {
  std::string executable;    // what to start; our own /proc/self/exe by default
  std::string instanceName;  // the instance event's name
  std::unique_ptr<platform::ISessionSource> sessions;
  // Places each started program in a scope of its own; null: started in
  // the service's own group (no systemd).
  std::unique_ptr<platform::IScopeStarter> scopes;
  uint32_t pollMs = 5000;
  // How long a started instance may take to create its socket before the
  // launcher polls again.
  uint32_t startWaitMs = 10000;
  // How long the service manager may take to make the scope.
  uint32_t scopeWaitMs = 5000;
  std::string loginDefs = "/etc/login.defs";
  std::string shells = "/etc/shells";
  // Where the launcher's reports go: the system log when empty.
  std::function<void(const std::string&)> report;
};

class CSessionLauncher final {
 public:
  explicit CSessionLauncher(LauncherOptions options);
  ~CSessionLauncher();
  CSessionLauncher(const CSessionLauncher&) = delete;
  CSessionLauncher& operator=(const CSessionLauncher&) = delete;

  bool Start();
  void Stop();

  // One poll: starts an instance when needed. Returns the pid started, 0
  // when none was needed or possible, -1 when the start failed.
  pid_t PollOnce();

 private:
  uint32_t Routine(CThreading* thread);
  // Waits until uid's socket exists (true), the child ends, the time is up
  // or the stop event.
  bool AwaitInstance(pid_t child, uid_t uid);
  pid_t StartFor(const platform::ActiveSession& session);
  // Writes text unless it is what was last said about uid.
  void ReportOnce(uid_t uid, const std::string& text);
  void Report(const std::string& text);

  LauncherOptions m_options;
  platform::LoginAccounts m_accounts;
  CStartThrottle m_throttle;
  std::map<uid_t, std::string> m_lastReport;
  CThreading m_thread;
};

}  // namespace host
