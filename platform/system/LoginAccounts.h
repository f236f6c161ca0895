#pragma once
// Which accounts a person logs in with: the service starts the per-user
// program for those only, never for root or a system account, so that
// nobody at the seat can make it run the program with the service's powers.
// A login account has a uid in the login range (UID_MIN..UID_MAX of
// login.defs, by default 1000..60000) and a login shell (one listed in the
// shells file, and not nologin or false).
//
//   platform::LoginAccounts accounts;            // reads /etc/login.defs, /etc/shells
//   if (accounts.Classify(uid) != platform::AccountKind::kLogin) return;
//
// Thread safety: the files are read at construction; Classify may then be
// called from any thread.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

enum class AccountKind { kLogin, kRoot, kSystem, kNoLoginShell, kUnknown };

class LoginAccounts final {
 public:
  static constexpr uid_t kDefaultUidMin = 1000;
  static constexpr uid_t kDefaultUidMax = 60000;

  explicit LoginAccounts(const std::string& loginDefs = "/etc/login.defs", const std::string& shells = "/etc/shells");

  AccountKind Classify(uid_t uid) const;
  // The same for an account's uid and shell as the password file has them.
  AccountKind ClassifyEntry(uid_t uid, const std::string& shell) const;
  uid_t UidMin() const { return m_uidMin; }
  uid_t UidMax() const { return m_uidMax; }

 private:
  uid_t m_uidMin = kDefaultUidMin;
  uid_t m_uidMax = kDefaultUidMax;
  bool m_haveShells = false;
  std::vector<std::string> m_shells;
};

// A word for a log line: "root", "a system account", ...
const char* DescribeAccountKind(AccountKind kind);

}  // namespace platform
