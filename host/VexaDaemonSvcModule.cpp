/*
 * Decides from the command line whether the process changes its registration with systemd or runs
 * the session launcher. WinMain sends a switch to RegisterAppId or UnregisterAppId, which both go
 * through RemoveService, and without a switch calls Start. Start first asks RefusalToLaunch, then
 * settles whether it reports to systemd, blocks the control signals and hands them to Run, which
 * keeps the launcher going until a stop arrives. m_service decides where LogEvent writes and
 * whether systemd is notified, so it has to be set before the first LogEvent.
 */
#include "host/VexaDaemonSvcModule.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/ServiceTexts.h"
#include "host/SessionLauncher.h"
#include "host/UnitFile.h"
#include "platform/SystemLog.h"
#include "platform/UserPaths.h"

namespace fs = std::filesystem;

namespace host {
namespace {

constexpr char kSystemctl[] = "/bin/systemctl";

struct NamedSwitch {
  const char* name;
  ServiceSwitch value;
};
// Names are compared whole, so the order of the rows does not matter: "UnregServer" cannot swallow
// "UnregServerPerUser".
constexpr NamedSwitch kSwitches[] = {
    {"UnregServer", ServiceSwitch::kUnregServer},
    {"RegServer", ServiceSwitch::kRegServer},
    {"UnregServerPerUser", ServiceSwitch::kUnregServerPerUser},
    {"RegServerPerUser", ServiceSwitch::kRegServerPerUser},
    {"Service", ServiceSwitch::kService},
};

std::string UnitName() { return std::string(ServiceString(kIdsServiceName)) + ".service"; }

}  // namespace

// The outer loop walks the arguments, so the command line's order decides, not the table's.
// Unknown words are passed over: "x /foo -service" gives kService. Only one leading character is
// skipped, so "--Service" matches nothing.
ServiceSwitch ParseServiceSwitch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;
    for (const NamedSwitch& s : kSwitches) {
      if (strcasecmp(arg + 1, s.name) == 0) return s.value;
    }
  }
  return ServiceSwitch::kNone;
}

// Stricter than ParseServiceSwitch: "-Service", or "/Service" with a further argument, is false
// here though the parser would accept both.
bool IsServiceRegistrationCommandLine(int argc, char** argv) {
  return argc == 2 && argv[1] && strcasecmp(argv[1], "/Service") == 0;
}

// The path may still be empty afterwards, which is why RegisterAppId tests it again before writing
// a unit.
CVexaDaemonSvcModule::CVexaDaemonSvcModule(ServiceOptions options) : m_options(std::move(options)) {
  if (m_options.executable.empty()) m_options.executable = platform::ExecutablePath();
}

void CVexaDaemonSvcModule::Message(const char* text) {
  std::fprintf(stderr, "%s: %s\n", ServiceString(kIdsServiceName), text);
}

void CVexaDaemonSvcModule::LogEvent(const char* text) {
  platform::WriteSystemLog(platform::LogLevel::kInfo, text);
  if (!m_service) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  }
}

void CVexaDaemonSvcModule::SetState(State state) { m_state.store(state); }

// With controlSystemd off nothing is run and the answer is true, so callers go on as if systemctl
// had succeeded.
bool CVexaDaemonSvcModule::Systemctl(const std::vector<std::string>& args) {
  return !m_options.controlSystemd || platform::RunAndWait(kSystemctl, args) == 0;
}

// Succeeds when there is no unit at UnitPath, so it can be repeated. The unit is stopped while its
// file still exists, and systemd rereads its units only after the deletion. Only a failed deletion
// makes the result false.
bool CVexaDaemonSvcModule::RemoveService() {
  std::error_code ec;
  if (!fs::exists(UnitPath(m_options.root), ec)) return true;
  // Stopping an inactive unit succeeds; a refusal is reported and the
  // deletion still attempted.
  if (!Systemctl({"stop", UnitName()})) Message(kMsgStopService);
  if (!DeleteUnit(m_options.root)) {
    Message(kMsgDeleteService);
    return false;
  }
  if (!Systemctl({"daemon-reload"})) Message(kMsgOpenManager);
  return true;
}

// Any earlier unit is removed first, so registering again starts from a clean state; without
// withService that removal is the whole job. If the final reload fails the result is false,
// although the unit is already written.
bool CVexaDaemonSvcModule::RegisterAppId(bool withService) {
  if (!RemoveService()) return false;
  if (!withService) return true;
  if (m_options.executable.empty() || !WriteUnit(m_options.root, m_options.executable)) {
    Message(kMsgStartService);
    return false;
  }
  if (!Systemctl({"daemon-reload"})) {
    Message(kMsgOpenManager);
    return false;
  }
  return true;
}

bool CVexaDaemonSvcModule::UnregisterAppId() { return RemoveService(); }

int CVexaDaemonSvcModule::WinMain(int argc, char** argv) {
  switch (ParseServiceSwitch(argc, argv)) {
    case ServiceSwitch::kService:
      return RegisterAppId(true) ? 0 : 1;
    case ServiceSwitch::kRegServer:
    case ServiceSwitch::kRegServerPerUser:
      return RegisterAppId(false) ? 0 : 1;
    case ServiceSwitch::kUnregServer:
    case ServiceSwitch::kUnregServerPerUser:
      return UnregisterAppId() ? 0 : 1;
    case ServiceSwitch::kNone:
      break;
  }
  return Start();
}

// The order of the tests matters: the launcher's mark refuses even where no unit is installed.
// With a unit installed, a copy started by hand from a shell is refused because its own unit is
// not UnitName().
const char* CVexaDaemonSvcModule::RefusalToLaunch() const {
  // A program the launcher started (root at the seat, in an older
  // launcher) would start a launcher of its own, and so on without end.
  const char* launched = std::getenv(kLaunchedByServiceVariable);
  if (launched && *launched) return kLogStartedByLauncher;
  if (!IsUnitInstalled(m_options.root)) return nullptr;  // a plain root process
  const std::string unit = m_options.ownUnit ? m_options.ownUnit() : platform::OwnUnitName();
  return unit == UnitName() ? nullptr : kLogNotTheService;
}

int CVexaDaemonSvcModule::Start() {
  platform::OpenSystemLog(ServiceString(kIdsServiceName));
  // m_service is not settled yet, so this branch writes to the log directly and asks
  // UnderServiceManager itself instead of using LogEvent.
  if (const char* refusal = RefusalToLaunch()) {
    platform::WriteSystemLog(platform::LogLevel::kError, refusal);
    Message(refusal);
    if (!platform::UnderServiceManager()) {
      std::printf("%s\n", refusal);
      std::fflush(stdout);
    }
    return 1;
  }
  // The installed unit stands for "registered as a service"; only systemd
  // listens for the reports.
  m_service = IsUnitInstalled(m_options.root) && platform::UnderServiceManager();
  SetState(State::kStartPending);
  // Blocked before the launcher thread exists, so that only the main
  // thread receives the controls.
  platform::ControlSignals controls;
  if (!controls.IsOpen()) {
    LogEvent(kLogHandlerNotInstalled);
    return 1;
  }
  if (m_service) platform::NotifyServiceManager("STATUS=Starting");
  return Run(controls);
}

int CVexaDaemonSvcModule::Run(platform::ControlSignals& controls) {
  int result = 0;
  State expected = State::kStartPending;
  // Only the step from kStartPending to kRunning announces readiness. A failed READY message makes
  // the exit code 1 but does not keep the launcher from running.
  if (m_state.compare_exchange_strong(expected, State::kRunning)) {
    LogEvent(kLogStartedResumed);
    if (m_service && !platform::NotifyServiceManager("READY=1\nSTATUS=Running")) result = 1;
  }
  LauncherOptions launch;
  launch.executable = m_options.executable.string();
  launch.instanceName = std::string("Global\\") + ServiceString(kIdsProductTitle);
  // The caller's session source is moved out of the options, so it serves one run only.
  launch.sessions = m_options.sessions ? std::move(m_options.sessions) : platform::MakeLogindSessionSource();
  launch.pollMs = m_options.pollMs;
  // A given bus address wins over the check for systemd; with neither, launch.scopes stays as
  // LauncherOptions made it.
  if (!m_options.scopeBus.empty()) {
    launch.scopes = platform::MakeSystemdScopeStarter(m_options.scopeBus);
  } else if (platform::SystemdRuns()) {
    launch.scopes = platform::MakeSystemdScopeStarter();
  }
  CSessionLauncher launcher(std::move(launch));
  if (!launcher.Start()) {
    result = 1;
  } else {
    LogEvent(kLogStarted);
    for (;;) {
      const int signal = controls.Wait();
      // A negative result from Wait ends the loop just as a stop signal does; otherwise a failing
      // wait would spin here.
      if (signal < 0 || platform::ControlSignals::IsStop(signal)) break;
      LogEvent(kLogBadRequest);
    }
    SetState(State::kStopPending);
    if (m_service) platform::NotifyServiceManager("STOPPING=1");
    launcher.Stop();
  }
  SetState(State::kStopped);
  LogEvent(kLogStopped);
  return result;
}

int RunServiceRegistration(int argc, char** argv) {
  CVexaDaemonSvcModule module(ServiceOptions{});
  module.WinMain(argc, argv);
  return 0;
}

int RunServiceModule(int argc, char** argv) {
  CVexaDaemonSvcModule module(ServiceOptions{});
  return module.WinMain(argc, argv);
}

}  // namespace host
