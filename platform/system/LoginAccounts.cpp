/*
 * Decides whether a uid belongs to an account that a person logs in with. The constructor reads
 * the uid range and the list of shells once. Classify then fetches the account from the password
 * database and hands its shell to ClassifyEntry, which tests in order for root, the uid range, the
 * shell's name and the list.
 */
#include "platform/system/LoginAccounts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// A value of login.defs: "NAME value" with blanks between; '#' starts a comment.
bool ReadUid(const std::string& line, const char* name, uid_t& value) {
  std::istringstream words(line);
  std::string key, number;
  if (!(words >> key) || key != name || !(words >> number)) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(number.c_str(), &end, 0);
  // The whole word must be a number: "1000x" stops at the x and is refused, leaving value as it
  // was. Base 0 also takes hexadecimal, so "0x3E8" gives 1000.
  if (end == number.c_str() || *end != '\0' || parsed > 0x7fffffffUL) return false;
  value = static_cast<uid_t>(parsed);
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LoginAccounts::LoginAccounts(const std::string& loginDefs, const std::string& shells) {
  std::ifstream defs(loginDefs);
  for (std::string line; std::getline(defs, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A line with another name changes nothing, and a repeated setting takes its last valid value.
    ReadUid(line, "UID_MIN", m_uidMin);
    ReadUid(line, "UID_MAX", m_uidMax);
  }
  // A range that excludes nothing sensible is not believed.
  if (m_uidMin == 0 || m_uidMax < m_uidMin) {
    // Both bounds fall back together: a minimum of 70000 with no maximum given contradicts the
    // default 60000, so the range becomes 1000..60000.
    m_uidMin = kDefaultUidMin;
    m_uidMax = kDefaultUidMax;
  }
  std::ifstream list(shells);
  if (list) {
    // Set even when the file lists no shell: then no shell passes the list test, whereas a file
    // that cannot be opened switches that test off.
    m_haveShells = true;
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line[0] == '/') m_shells.push_back(line);
    }
  }
}

AccountKind LoginAccounts::ClassifyEntry(uid_t uid, const std::string& shell) const {
  if (uid == 0) return AccountKind::kRoot;
  if (uid < m_uidMin || uid > m_uidMax) return AccountKind::kSystem;
  // An empty shell field means /bin/sh to login.
  const std::string effective = shell.empty() ? "/bin/sh" : shell;
  const std::string name = BaseName(effective);
  // Comes before the list test, so /usr/sbin/nologin is turned down even where the shells file
  // names it.
  if (name == "nologin" || name == "false") return AccountKind::kNoLoginShell;
  if (m_haveShells && std::find(m_shells.begin(), m_shells.end(), effective) == m_shells.end()) {
    return AccountKind::kNoLoginShell;
  }
  return AccountKind::kLogin;
}

AccountKind LoginAccounts::Classify(uid_t uid) const {
  if (uid == 0) return AccountKind::kRoot;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to give; 16384 bytes serve then.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return AccountKind::kUnknown;
  return ClassifyEntry(uid, found->pw_shell ? found->pw_shell : "");
}

const char* DescribeAccountKind(AccountKind kind) {
  switch (kind) {
    case AccountKind::kLogin:
      return "a login account";
    case AccountKind::kRoot:
      return "root";
    case AccountKind::kSystem:
      return "a system account (outside the login range)";
    case AccountKind::kNoLoginShell:
      return "an account without a login shell";
    case AccountKind::kUnknown:
      break;
  }
  return "an account the password database does not know";
}

}  // namespace platform
