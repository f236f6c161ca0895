#pragma once
// The service's launcher thread: every 5000 ms, when the user of the active
// seat0 session has no instance socket, it starts our executable as that
// user with the session's environment, then waits (bounded) until the new
// process's instance socket exists.
//
//   host::CSessionLauncher launcher(options);
//   launcher.Start();            // runs on a CThreading worker
//   launcher.Stop();             // signals the stop event and joins
//
// Thread safety: Start and Stop from the service's main thread; the poll
// runs on the launcher thread and shares only the stop event with it.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/Threading.h"
#include "platform/system/Session.h"

namespace host {

struct LauncherOptions {
  std::string executable;    // what to start; our own /proc/self/exe by default
  std::string instanceName;  // the instance event's name
  std::unique_ptr<platform::ISessionSource> sessions;
  uint32_t pollMs = 5000;
  // How long a started instance may take to create its socket before the
  // launcher polls again.
  uint32_t startWaitMs = 10000;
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
  // Waits until uid's socket exists, the child ends or the stop event.
  void AwaitInstance(pid_t child, uid_t uid);

  LauncherOptions m_options;
  CThreading m_thread;
};

}  // namespace host
