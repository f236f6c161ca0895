#pragma once
// CVexaDaemonSvcModule: the daemon in system mode. It registers and removes
// itself as the systemd unit "VexaClient.service", and when started without
// a switch it runs as that service (reporting to systemd) or as a plain
// root process, keeping one user-mode instance of the executable running
// for the user at the machine's seat (CSessionLauncher).
//
//   int main(int argc, char** argv) {
//     if (host::IsServiceRegistrationCommandLine(argc, argv)) return host::RunServiceRegistration(argc, argv);
//     if (running as root or nobody) return host::RunServiceModule(argc, argv);
//     ... user mode ...
//   }
//
// Switches ("-" or "/", any letter case, whole words; the first one found is
// acted on): Service (write and enable the unit), RegServer and
// RegServerPerUser (remove the service), UnregServer and
// UnregServerPerUser (stop, disable and delete it). Messages of the
// installation go to standard error: there is no desktop under a service.
// The event-log texts go to syslog, and to standard output when not run as
// a service. The launcher runs only in the registered service (the unit is
// installed and this process is that unit, started by systemd) or in a
// plain root process where no unit is installed; never in a program that a
// launcher started. SIGTERM and SIGINT stop; SIGHUP, SIGUSR1 and SIGUSR2 are
// requests the service does not know.
//
// Thread safety: one module per process, driven from the main thread; the
// launcher thread shares only its stop event with it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/Session.h"

namespace host {

enum class ServiceSwitch { kNone, kService, kRegServer, kRegServerPerUser, kUnregServer, kUnregServerPerUser };

// The first recognised switch of argv[1..].
ServiceSwitch ParseServiceSwitch(int argc, char** argv);
// True when the whole command line is "/Service" in any letter case.
bool IsServiceRegistrationCommandLine(int argc, char** argv);

struct ServiceOptions {
  std::filesystem::path root = "/";  // where etc/systemd/system lies
  std::filesystem::path executable;  // empty: /proc/self/exe
  // Ask systemctl to reload, stop and start; off when root is not "/".
  bool controlSystemd = true;
  std::unique_ptr<platform::ISessionSource> sessions;  // null: logind
  uint32_t pollMs = 5000;
  // The unit this process runs in; empty: asks systemd. Only the
  // registered service's own unit may run the launcher.
  std::function<std::string()> ownUnit;
  // The service manager that makes each started program's scope: empty for
  // the system bus where systemd runs (none without systemd), else a D-Bus
  // address.
  std::string scopeBus;
};

class CVexaDaemonSvcModule final {
 public:
  enum class State { kStopped, kStartPending, kRunning, kStopPending };

  explicit CVexaDaemonSvcModule(ServiceOptions options);
  CVexaDaemonSvcModule(const CVexaDaemonSvcModule&) = delete;
  CVexaDaemonSvcModule& operator=(const CVexaDaemonSvcModule&) = delete;

  // Acts on the switch, or runs; the process's exit code.
  int WinMain(int argc, char** argv);

  bool RegisterAppId(bool withService);
  bool UnregisterAppId();
  bool RemoveService();
  // Runs until SIGTERM; the exit code.
  int Start();

  State GetState() const { return m_state.load(); }

 private:
  void LogEvent(const char* text);
  // Why this process may not run the launcher; nullptr when it may.
  const char* RefusalToLaunch() const;
  void Message(const char* text);
  void SetState(State state);
  int Run(platform::ControlSignals& controls);
  bool Systemctl(const std::vector<std::string>& args);

  ServiceOptions m_options;
  std::atomic<State> m_state{State::kStopped};
  bool m_service = false;
};

// Service registration from any account: acts on "/Service" and exits 0
// whatever the result (the result is on standard error).
int RunServiceRegistration(int argc, char** argv);
// System mode: the module with default options; its exit code.
int RunServiceModule(int argc, char** argv);

}  // namespace host
