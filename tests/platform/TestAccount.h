#pragma once
// Local accounts that a test creates for itself (root only): unique names
// (vexa-t-<pid>-<tag>), removed when the object goes, also when the test
// fails. Processes are run as them with fork and setuid in the test. The
// shell is nologin unless the test needs an account a person logs in with.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

class CTestAccount final {
 public:
  explicit CTestAccount(const std::string& tag, const std::string& shell = "/usr/sbin/nologin")
      : m_name("vexa-t-" + std::to_string(::getpid()) + "-" + tag) {
    if (::geteuid() != 0) return;
    const std::string add = "useradd -M -N -s '" + shell + "' '" + m_name + "' >/dev/null 2>&1";
    if (!RunRetried(add)) return;
    if (const passwd* pw = ::getpwnam(m_name.c_str())) {
      m_uid = pw->pw_uid;
      m_gid = pw->pw_gid;
      m_made = true;
    }
  }
  ~CTestAccount() {
    if (m_made) {
      const std::string del = "userdel '" + m_name + "' >/dev/null 2>&1";
      if (!RunRetried(del)) std::fprintf(stderr, "could not remove test account %s\n", m_name.c_str());
    }
  }
  CTestAccount(const CTestAccount&) = delete;
  CTestAccount& operator=(const CTestAccount&) = delete;

  bool IsMade() const { return m_made; }
  const std::string& Name() const { return m_name; }
  uid_t Uid() const { return m_uid; }
  gid_t Gid() const { return m_gid; }

 private:
  // Tests running in parallel take the password file's lock in turn, and
  // useradd gives up at once when another holds it.
  static bool RunRetried(const std::string& command) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(command.c_str()) == 0) return true;
      ::usleep(100 * 1000);
    }
    return false;
  }

  std::string m_name;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_made = false;
};

// The spooler's user, when this system has one.
inline std::optional<std::pair<uid_t, gid_t>> SpoolerUser() {
  const passwd* pw = ::getpwnam("lp");
  if (!pw) return std::nullopt;
  return std::make_pair(pw->pw_uid, pw->pw_gid);
}

// In a forked child: become uid with primary group gid and no others.
inline bool BecomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Waits for a child and returns its exit code, or -1 when it did not exit.
inline int WaitForChild(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
