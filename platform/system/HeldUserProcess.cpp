#include "platform/system/HeldUserProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr char kJournalStream[] = "/run/systemd/journal/stdout";
// syslog priorities of the two streams: output is information, errors warnings.
constexpr int kOutputPriority = 6;
constexpr int kErrorPriority = 4;
constexpr int kMaxGroups = 256;

// The stream protocol's header: identifier, unit, priority, level prefix,
// and no forwarding. No level prefix: the program cannot raise its lines'
// priority by writing "<0>".
std::string JournalHeader(const std::string& name, int priority) {
  return name + "\n\n" + std::to_string(priority) + "\n0\n0\n0\n0\n";
}

// In the child, after it became the user, so that the journal credits the
// user's uid and pid. Only calls that are safe after fork.
int OpenJournalStream(const sockaddr_un& address, const std::string& header) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::shutdown(fd, SHUT_RD) != 0 ||
      ::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Puts fd at target (or /dev/null when fd failed); false when neither works.
bool Install(int fd, int target) {
  if (fd < 0) fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

}  // namespace

HeldUserProcess::~HeldUserProcess() { Abandon(); }

HeldUserProcess::HeldUserProcess(HeldUserProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_released(std::exchange(other.m_released, false)),
      m_gate(std::move(other.m_gate)) {}

HeldUserProcess& HeldUserProcess::operator=(HeldUserProcess&& other) noexcept {
  if (this != &other) {
    Abandon();
    m_pid = std::exchange(other.m_pid, -1);
    m_released = std::exchange(other.m_released, false);
    m_gate = std::move(other.m_gate);
  }
  return *this;
}

HeldUserProcess HeldUserProcess::Fork(const std::string& exe, uid_t uid, const std::vector<std::string>& environment,
                                      const std::string& journalName) {
  HeldUserProcess process;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return process;
  // Everything the child needs is prepared here: between fork and exec it
  // must not allocate or ask the name service.
  const gid_t gid = found->pw_gid;
  const std::string home = found->pw_dir ? found->pw_dir : "/";
  gid_t groups[kMaxGroups];
  int groupCount = kMaxGroups;
  if (::getgrouplist(found->pw_name, gid, groups, &groupCount) < 0) return process;
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  sockaddr_un journal{};
  journal.sun_family = AF_UNIX;
  std::memcpy(journal.sun_path, kJournalStream, sizeof kJournalStream);
  const std::string outputHeader = JournalHeader(journalName, kOutputPriority);
  const std::string errorHeader = JournalHeader(journalName, kErrorPriority);

  // A socket pair, not a pipe: telling a child that has died is a failed
  // send, never a SIGPIPE to the service.
  int gate[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) return process;
  UniqueFd gateRead(gate[0]);
  UniqueFd gateWrite(gate[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return process;
  if (pid > 0) {
    process.m_pid = pid;
    process.m_gate = std::move(gateWrite);
    return process;
  }

  // The child.
  if (::setsid() < 0) _exit(126);
  if (::setgroups(static_cast<size_t>(groupCount), groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(126);
  if (::setuid(0) == 0) _exit(126);  // the change must not be undoable
  if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) _exit(126);
  // The service's signal mask and dispositions are not the user program's.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &standard, nullptr);
  // Nothing of the service's stays open while the child is held.
  if (!Install(::open("/dev/null", O_RDONLY), 0) || !Install(-1, 1) || !Install(-1, 2)) _exit(126);
  const int held = gateRead.Get();
  if (held > 3) ::close_range(3, static_cast<unsigned>(held - 1), 0);
  ::close_range(static_cast<unsigned>(held + 1), ~0U, 0);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(held, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) _exit(125);  // abandoned
  // Only now, in its own scope: the journal takes the unit of a stream
  // from the cgroup its writer is in when it connects.
  if (!Install(OpenJournalStream(journal, outputHeader), 1) || !Install(OpenJournalStream(journal, errorHeader), 2)) {
    _exit(126);
  }
  ::execve(exe.c_str(), argv, envp.data());
  _exit(127);
}

bool HeldUserProcess::Release() {
  if (!m_gate.IsValid()) return false;
  const char go = 1;
  ssize_t n;
  do {
    n = ::send(m_gate.Get(), &go, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  m_gate.Reset();
  if (n != 1) return false;
  m_released = true;  // it runs: reaped by the launcher's poll
  return true;
}

void HeldUserProcess::Abandon() {
  if (m_pid <= 0 || m_released) return;
  m_gate.Reset();
  ::kill(m_pid, SIGKILL);
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

}  // namespace platform
