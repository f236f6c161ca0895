#pragma once
// CDaemonControl: what the `vexa` command reaches of a running daemon: the
// session's control interface (CSessionControl) served on the control
// socket beside the instance socket (control::CControlServer).
//
//   host::CDaemonControl control(session, InstanceEventName(), SavedAccount(), /*hasWindow=*/true);
//   ...                                  // answers until it goes, before the session
//
// The saved account is the one loaded at start, copied here, so that the
// control thread never reads the settings the interface thread may write.
// "show" signals the program's own instance socket, as a second start does,
// so the window is shown on its own thread.
//
// Thread safety: made and destroyed on the main thread; requests are
// answered on the control server's thread. Destroy it before the session.
#include <optional>
#include <string>

#include "control/ControlServer.h"
#include "session/SessionControl.h"
#include "settings/Sections.h"

class CVexaSession;

namespace host {

class CDaemonControl final {
 public:
  CDaemonControl(CVexaSession& session, const std::string& instanceName, std::optional<CAccountSettings> savedAccount,
                 bool hasWindow);
  CDaemonControl(const CDaemonControl&) = delete;
  CDaemonControl& operator=(const CDaemonControl&) = delete;

 private:
  const std::optional<CAccountSettings> m_savedAccount;
  CSessionControl m_target;
  control::CControlServer m_server;  // last: stops before the target goes
};

// The account to log in with from the command: the settings' account when
// its password is saved.
std::optional<CAccountSettings> SavedAccountOf(const CAccountSettings& account);

}  // namespace host
