#pragma once
// Local accounts that a test creates for itself (root only): unique names
// (vexa-t-<pid>-<tag>, the pid of the test program), removed when the object
// goes, also when the test fails. Processes are run as them with fork and
// setuid in the test. The shell is nologin unless the test needs an account a
// person logs in with.
//
// A test program that is killed leaves its accounts behind; before its first
// account, every test program sweeps the accounts whose program is gone
// (SweepOrphanedTestAccounts): their processes, their files in the shared
// temporary folders, their home and the account itself.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kTestAccountPrefix[] = "vexa-t-";

namespace test_account {

// Tests running in parallel take the password file's lock in turn, and
// useradd and userdel give up at once when another holds it.
inline bool RunRetried(const std::string& command, const std::string& name, bool wantAccount) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (std::system(command.c_str()) == 0) return true;
    // Another program's sweep may have removed it meanwhile.
    if (!wantAccount && !::getpwnam(name.c_str())) return true;
    ::usleep(100 * 1000);
  }
  return false;
}

// The pid in vexa-t-<pid>-<tag>, or 0 when the name has none.
inline pid_t OwnerPid(const std::string& name) {
  const size_t start = sizeof(kTestAccountPrefix) - 1;
  if (name.compare(0, start, kTestAccountPrefix) != 0) return 0;
  const size_t end = name.find('-', start);
  if (end == std::string::npos || end == start || end - start > 9) return 0;
  pid_t pid = 0;
  for (size_t i = start; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// The processes whose real or effective user is uid; zombies, which hold
// nothing and cannot be killed again, are left to their reaper.
inline std::vector<pid_t> ProcessesOf(uid_t uid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pidText = entry.path().filename().string();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line)) {
      unsigned long real = 0, effective = 0;
      if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
      if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
        if (!zombie && (real == uid || effective == uid)) found.push_back(static_cast<pid_t>(std::stol(pidText)));
        break;
      }
    }
  }
  return found;
}

// Removes what uid owns below folder, without following links.
// Other tests make and remove their folders below folder all the while: an
// entry that vanishes while it is looked at is skipped, never the end of
// the search (one walk over a changing tree stops at its first such error).
inline void CollectFilesOf(uid_t uid, const std::filesystem::path& folder, int depth,
                           std::vector<std::filesystem::path>& owned) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> below;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (st.st_uid == uid) {
      owned.push_back(it->path());
    } else if (S_ISDIR(st.st_mode) && depth < 8) {
      below.push_back(it->path());
    }
  }
  for (const fs::path& path : below) CollectFilesOf(uid, path, depth + 1, owned);
}

inline void RemoveFilesOf(uid_t uid, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> owned;
  CollectFilesOf(uid, folder, 0, owned);
  for (const std::filesystem::path& path : owned) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
}

}  // namespace test_account

// Removes every test account whose test program no longer runs, with its
// processes, its home and its files in /tmp, /var/tmp and /dev/shm; returns
// the names removed. Accounts of programs still running (other test
// programs of this or another build tree) stay. Root only.
inline std::vector<std::string> SweepOrphanedTestAccounts() {
  std::vector<std::string> removed;
  if (::geteuid() != 0) return removed;
  struct Orphan {
    std::string name;
    uid_t uid;
    std::string home;
  };
  std::vector<Orphan> orphans;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    const pid_t owner = test_account::OwnerPid(pw->pw_name);
    if (owner <= 0) continue;
    if (::kill(owner, 0) == 0 || errno == EPERM) continue;
    orphans.push_back({pw->pw_name, pw->pw_uid, pw->pw_dir ? pw->pw_dir : ""});
  }
  ::endpwent();
  for (const Orphan& orphan : orphans) {
    // A process may fork while we look: kill until none is left.
    for (int round = 0; round < 20; ++round) {
      const std::vector<pid_t> processes = test_account::ProcessesOf(orphan.uid);
      if (processes.empty()) break;
      for (pid_t pid : processes) ::kill(pid, SIGKILL);
      ::usleep(50 * 1000);
    }
    for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm"}) test_account::RemoveFilesOf(orphan.uid, folder);
    struct stat st {};
    if (!orphan.home.empty() && orphan.home != "/" && ::lstat(orphan.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == orphan.uid) {
      std::error_code error;
      std::filesystem::remove_all(orphan.home, error);
    }
    if (test_account::RunRetried("userdel '" + orphan.name + "' >/dev/null 2>&1", orphan.name, false)) {
      removed.push_back(orphan.name);
    } else {
      std::fprintf(stderr, "could not remove the orphaned test account %s\n", orphan.name.c_str());
    }
  }
  return removed;
}

class CTestAccount final {
 public:
  explicit CTestAccount(const std::string& tag, const std::string& shell = "/usr/sbin/nologin")
      : m_name(kTestAccountPrefix + std::to_string(::getpid()) + "-" + tag) {
    if (::geteuid() != 0) return;
    // Once per test program, before its first account.
    static std::once_flag swept;
    std::call_once(swept, [] { SweepOrphanedTestAccounts(); });
    const std::string add = "useradd -M -N -s '" + shell + "' '" + m_name + "' >/dev/null 2>&1";
    if (!test_account::RunRetried(add, m_name, true)) return;
    if (const passwd* pw = ::getpwnam(m_name.c_str())) {
      m_uid = pw->pw_uid;
      m_gid = pw->pw_gid;
      m_made = true;
    }
  }
  ~CTestAccount() {
    if (m_made) {
      const std::string del = "userdel '" + m_name + "' >/dev/null 2>&1";
      if (!test_account::RunRetried(del, m_name, false)) {
        std::fprintf(stderr, "could not remove test account %s\n", m_name.c_str());
      }
    }
  }
  CTestAccount(const CTestAccount&) = delete;
  CTestAccount& operator=(const CTestAccount&) = delete;

  bool IsMade() const { return m_made; }
  const std::string& Name() const { return m_name; }
  uid_t Uid() const { return m_uid; }
  gid_t Gid() const { return m_gid; }

 private:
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
