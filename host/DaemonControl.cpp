/*
 * Joins the session, the control server and the instance socket for a running daemon. The server
 * passes requests to the session control, which gets the saved account and the window request
 * through hooks built here.
 */
#include "host/DaemonControl.h"

#include "platform/InstanceSocket.h"
#include "platform/ProcessIdentity.h"

namespace host {
namespace {

CSessionControl::Hooks MakeHooks(const std::optional<CAccountSettings>& saved, const std::string& instanceName,
                                 bool hasWindow) {
  CSessionControl::Hooks hooks;
  // Refers to the member m_savedAccount, which is declared before m_target and so outlives this
  // hook.
  hooks.savedAccount = [&saved] { return saved; };
  if (hasWindow) {
    // Copies the name, since the caller may pass a temporary. Without a window the hook stays
    // unset.
    hooks.showWindow = [instanceName] { platform::InstanceSocket::Signal(instanceName, platform::EffectiveUser()); };
  }
  return hooks;
}

}  // namespace

CDaemonControl::CDaemonControl(CVexaSession& session, const std::string& instanceName,
                               std::optional<CAccountSettings> savedAccount, bool hasWindow)
    : m_savedAccount(std::move(savedAccount)),
      m_target(session, MakeHooks(m_savedAccount, instanceName, hasWindow)),
      m_server(instanceName, platform::EffectiveUser(), m_target) {}

// An empty password means that none was saved.
std::optional<CAccountSettings> SavedAccountOf(const CAccountSettings& account) {
  if (account.Password.empty()) return std::nullopt;
  return account;
}

}  // namespace host
