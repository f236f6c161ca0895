#pragma once
// CSessionControl: the control interface of the running daemon (what the
// `vexa` command asks) over the session core: its state, the server's
// waiting documents, the user's outbox (list, send, delete), login with the
// saved account, logout, and the window when there is one.
//
//   CSessionControl control(session, {[] { return SavedAccount(); }, {}});
//   server.Serve(control);              // the control server's thread calls it
//
// Thread safety: any thread, one request at a time or several: it keeps no
// state of its own, and what it reads of the session is locked there.
#include <functional>
#include <optional>

#include "control/ControlTarget.h"
#include "settings/Sections.h"

class CVexaSession;

class CSessionControl final : public control::IControlTarget {
 public:
  // The codes of the answers that are not done: the `vexa` command's exit
  // codes (control/ControlProtocol.h), which it passes on.
  static constexpr int kFailed = 1;       // the server refused or could not be reached
  static constexpr int kNotFound = 6;     // no such job
  static constexpr int kUnsupported = 7;  // not with this daemon (no window, no saved account)

  struct Hooks {
    // The saved account for Login; nullopt when no password is saved.
    std::function<std::optional<CAccountSettings>()> savedAccount;
    // Shows the window; empty for a daemon without one.
    std::function<void()> showWindow;
  };

  CSessionControl(CVexaSession& session, Hooks hooks);

  control::Status GetStatus() override;
  std::vector<control::Job> WaitingDocuments() override;
  std::vector<control::Job> Outbox() override;
  control::Result SendOutbox() override;
  control::Result DropOutboxJob(const std::string& id) override;
  control::Result Login() override;
  control::Result Logout() override;
  control::Result ShowWindow() override;

 private:
  CVexaSession& m_session;
  Hooks m_hooks;
};
