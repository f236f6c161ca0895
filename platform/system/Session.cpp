/*
 * Finds the user at seat0 and builds an environment for that user's programs, starts and reaps
 * child processes, and reports to the service manager. The launcher's path runs from
 * ActiveSeatSession, whose uid and environment fit StartProcessAsUser, to ChildRuns or
 * ReapChildren, which collect the ended child. Control signals are blocked and then read from a
 * descriptor, so they arrive as ordinary return values of Wait and not in a handler.
 */
#include "platform/system/Session.h"

#include "platform/system/HeldUserProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The strings that sd-login hands out are allocated with malloc and belong to the caller, hence
// free and not delete.
struct FreeString {
  void operator()(char* s) const { std::free(s); }
};
using OwnedString = std::unique_ptr<char, FreeString>;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class LogindSessionSource final : public ISessionSource {
 public:
  std::optional<ActiveSession> ActiveSeatSession() override {
    char* id = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &id, &uid) < 0 || !id) return std::nullopt;
    const OwnedString session(id);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The strings of found point into buffer, so they are copied into active before this method
    // returns. An entry too large for the buffer counts as no session.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
    ActiveSession active;
    active.uid = uid;
    const std::string runtime = "/run/user/" + std::to_string(uid);
    // Composed from the password entry and fixed patterns, not read from a running process. For
    // uid 1000 the bus address becomes unix:path=/run/user/1000/bus.
    active.environment = {"HOME=" + std::string(found->pw_dir), "USER=" + std::string(found->pw_name),
                          "LOGNAME=" + std::string(found->pw_name), "SHELL=" + std::string(found->pw_shell),
                          "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime,
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                          "XDG_SESSION_ID=" + std::string(session.get()), "XDG_SEAT=seat0"};
    char* type = nullptr;
    if (sd_session_get_type(session.get(), &type) >= 0 && type) {
      const OwnedString owned(type);
      active.environment.push_back("XDG_SESSION_TYPE=" + std::string(type));
      if (std::strcmp(type, "wayland") == 0) active.environment.push_back("WAYLAND_DISPLAY=wayland-0");
    }
    char* display = nullptr;
    // A session without an X display makes this call fail; DISPLAY is then left out and the
    // session is still returned.
    if (sd_session_get_display(session.get(), &display) >= 0 && display) {
      const OwnedString owned(display);
      active.environment.push_back("DISPLAY=" + std::string(display));
    }
    return active;
  }
};

}  // namespace

std::unique_ptr<ISessionSource> MakeLogindSessionSource() { return std::make_unique<LogindSessionSource>(); }

pid_t StartProcessAsUser(const std::string& exe, uid_t uid, const std::vector<std::string>& environment) {
  HeldUserProcess child = HeldUserProcess::Fork(exe, uid, environment, BaseName(exe));
  const pid_t pid = child.Pid();
  return child.IsStarted() && child.Release() ? pid : -1;
}

void ReapChildren() {
  // waitpid returns 0 when the remaining children still run and -1 when there are none; both end
  // the loop without blocking.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool ChildRuns(pid_t pid) {
  // For waitpid, 0 and negative values mean groups of children, so they must not get through.
  if (pid <= 0) return false;
  int status = 0;
  // 0 means still running. A child that has just ended gives its pid, and one already collected,
  // for instance by ReapChildren, gives -1; both read as not running.
  return waitpid(pid, &status, WNOHANG) == 0;
}

bool UnderServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket && *socket;
}

std::string OwnUnitName() {
  char* unit = nullptr;
  // Pid 0 stands for the calling process.
  if (sd_pid_get_unit(0, &unit) < 0 || !unit) return {};
  const OwnedString owned(unit);
  return std::string(unit);
}

bool NotifyServiceManager(const std::string& state) {
  // The first argument 0 keeps NOTIFY_SOCKET in the environment, so later reports and
  // UnderServiceManager still find it.
  const int sent = sd_notify(0, state.c_str());
  return sent >= 0;
}

}  // namespace platform

#include <signal.h>
#include <sys/signalfd.h>
#include <syslog.h>

namespace platform {
namespace {
sigset_t ControlSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  return set;
}
}  // namespace

ControlSignals::ControlSignals() {
  const sigset_t set = ControlSet();
  // Blocking comes first: a signal that is not blocked would take its normal action, for SIGTERM
  // ending the process, instead of waiting in the descriptor. Threads inherit the mask, so
  // construct this before starting them.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  m_fd.Reset(signalfd(-1, &set, SFD_CLOEXEC));
}

ControlSignals::~ControlSignals() = default;

bool ControlSignals::IsStop(int signal) { return signal == SIGTERM || signal == SIGINT; }

int ControlSignals::Wait() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = read(m_fd.Get(), &info, sizeof info);
    if (n == sizeof info) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// openlog keeps the pointer and not a copy, so ident must stay valid for as long as messages are
// logged.
void OpenSystemLog(const char* ident) { openlog(ident, LOG_PID, LOG_DAEMON); }

int RunAndWait(const std::string& path, const std::vector<std::string>& args) {
  // Built before fork, so the child has nothing to allocate, which could deadlock if another
  // thread held the heap lock. The pointers refer to path and args, and execv needs the closing
  // null.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(path.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers that the child has copied from its parent.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
