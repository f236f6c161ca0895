#pragma once
// A program started as another user in two steps: Fork makes the process
// (the user's groups and ids, the user's home, its own session, standard
// input /dev/null, no descriptor of ours) and holds it before exec;
// Release lets it open its standard output and error as its own journal
// streams (/dev/null where there is no journal) and exec the program. Between the two the
// launcher moves it into a cgroup of the user's, so that not one
// instruction of the program runs in the service's.
//
//   platform::HeldUserProcess child = platform::HeldUserProcess::Fork(exe, uid, environment, "VexaPrintDaemon");
//   if (child.IsStarted() && placed) child.Release(); // otherwise it is killed when child goes
//
// Thread safety: one thread uses an object. Fork prepares everything in the
// parent; the child calls only what is safe between fork and exec.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

class HeldUserProcess final {
 public:
  HeldUserProcess() = default;
  ~HeldUserProcess();
  HeldUserProcess(HeldUserProcess&& other) noexcept;
  HeldUserProcess& operator=(HeldUserProcess&& other) noexcept;
  HeldUserProcess(const HeldUserProcess&) = delete;
  HeldUserProcess& operator=(const HeldUserProcess&) = delete;

  // exe runs without arguments with exactly environment; journalName names
  // its output in the journal. Empty object when the user is unknown or the
  // fork failed.
  static HeldUserProcess Fork(const std::string& exe, uid_t uid, const std::vector<std::string>& environment,
                              const std::string& journalName);

  bool IsStarted() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // Lets the held process exec; false when it could not be told (it has
  // ended). From then on the pid is the caller's to reap.
  bool Release();
  // Ends a held process that is not to run: it exits without exec, is
  // killed and reaped. Nothing once released.
  void Abandon();

 private:
  pid_t m_pid = -1;
  bool m_released = false;
  UniqueFd m_gate;  // write end: one byte lets the child exec
};

}  // namespace platform
