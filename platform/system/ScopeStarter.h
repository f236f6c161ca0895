#pragma once
// Moving a process into a scope unit of its own in a user's slice, through
// the service manager's D-Bus interface (StartTransientUnit on the system
// bus), so that what the service starts for a user lives in that user's
// cgroup, not in the service's.
//
//   std::unique_ptr<platform::IScopeStarter> scopes = platform::MakeSystemdScopeStarter();
//   platform::ScopeRequest request{pid, "vexa-client-1000-4242.scope", "user-1000.slice", "..."};
//   if (scopes->StartScope(request, stop, 5000).outcome == platform::ScopeOutcome::kPlaced) ...
//
// Thread safety: one thread uses a starter; each call opens its own bus
// connection, so a starter holds no connection between calls.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Event.h"

namespace platform {

struct ScopeRequest {
  pid_t pid = -1;
  std::string unitName;  // "….scope"
  std::string slice;     // "user-<uid>.slice"
  std::string description;
};

enum class ScopeOutcome { kPlaced, kFailed, kStopped };

struct ScopeResult {
  ScopeOutcome outcome = ScopeOutcome::kFailed;
  std::string error;  // why, when not placed
};

class IScopeStarter {
 public:
  virtual ~IScopeStarter() = default;
  // Starts the scope with the process in it and waits for the start job to
  // end, at most timeoutMs; stop ends the wait at once with kStopped.
  virtual ScopeResult StartScope(const ScopeRequest& request, Event& stop, uint32_t timeoutMs) = 0;
};

// busAddress: a D-Bus address; empty for the system bus.
std::unique_ptr<IScopeStarter> MakeSystemdScopeStarter(const std::string& busAddress = "");
// True when systemd manages this machine (it is what places processes).
bool SystemdRuns();

}  // namespace platform
