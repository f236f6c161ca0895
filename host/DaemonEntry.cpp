#include "host/DaemonEntry.h"

#include <strings.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CrashHandler.h"
#include "grid/ValueConverters.h"
#include "host/CommandLine.h"
#include "host/DaemonControl.h"
#include "host/HeadlessDaemon.h"
#include "host/LogMirror.h"
#include "host/PackageFolder.h"
#include "host/QuitOnSignals.h"
#include "host/ServiceTexts.h"
#include "host/SettingsNotice.h"
#include "host/VexaDaemonSvcModule.h"
#include "platform/DisplayProbe.h"
#include "platform/FileAccess.h"
#include "platform/InstanceSocket.h"
#include "platform/ProcessIdentity.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UserPaths.h"
#include "resources/LanguagePack.h"
#include "session/ClientSettings.h"
#include "settings/Settings.h"
#include "ui/MainFrame.h"
#include "ui/ResourceConverterTexts.h"
#include "ui/MessagePumpHook.h"

namespace host {
namespace {

// The design's buffer for the account name holds 257 characters.
constexpr size_t kAccountNameBuffer = 257;

std::string Variant() {
  const char* name = std::getenv("VEXA_DAEMON_NAME");
  return name ? std::string(name) : std::string();
}

}  // namespace

bool IsSystemAccount() {
  const std::optional<std::string> account = platform::AccountName(platform::EffectiveUser());
  if (!account) return true;
  const std::string& name = *account;
  if (name.empty() || name.size() >= kAccountNameBuffer) return true;
  return strcasecmp(name.c_str(), "root") == 0 || strcasecmp(name.c_str(), "nobody") == 0;
}

std::string InstanceEventName() {
  std::string name = std::string("Global\\") + ServiceString(kIdsProductTitle);
  const std::string variant = Variant();
  if (!variant.empty()) name += "." + variant;
  return name;
}

std::u16string DaemonPipeName() {
  const std::string variant = Variant();
  return u"\\\\.\\pipe\\" + Utf8ToUtf16(variant.empty() ? std::string("VexaPrintDaemon") : variant);
}

int RunUserMode(const UserModeOptions& options) {
  // Before anything that may be waited for: a signal from now on is held
  // until the loop runs, instead of killing the process half started.
  CQuitOnSignals quitOnSignals;
  const std::string eventName = InstanceEventName();
  platform::InstanceSocket instance = platform::InstanceSocket::Create(eventName, platform::EffectiveUser());
  if (!instance.IsOpen()) {
    if (platform::InstanceSocket::Signal(eventName, platform::EffectiveUser())) return 0;
    // The name is held by nobody we trust: run without the single-instance
    // rule rather than not at all.
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "the instance socket " + eventName + " cannot be had; running without it");
  }

  bool headless = options.headless;
  if (!headless) {
    // Decided before any interface object: Qt aborts when it cannot open one.
    if (const std::optional<std::string> why = platform::WhyNoDisplay()) {
      const std::string line = "no display to open (" + *why + "): running without a window";
      platform::WriteSystemLog(platform::LogLevel::kWarning, line);
      std::fprintf(stderr, "%s\n", line.c_str());
      headless = true;
    }
  }
  if (headless) return RunHeadless(options, quitOnSignals, instance.IsOpen());

  int argc = options.argc;
  QApplication app(argc, options.argv);
  // The window lives in the tray: closing it must not end the program.
  app.setQuitOnLastWindowClosed(false);
  LoadSettings();
  // Before the first client: the limits it is held to come from the file.
  SetClientLimits(ClientLimitsOf(GetSettings().Network));
  SelectLanguage(platform::ExecutablePath(), CUISettings::EffectiveLangID(GetSettings().UI.LangID));
  RegisterValueConverters(ResourceConverterTexts());
  InstallInterfaceMessagePump();

  CMainFrame::Options frameOptions;
  frameOptions.pipeName = DaemonPipeName();
  frameOptions.instance = instance.IsOpen() ? &instance : nullptr;
  frameOptions.packageFolder = PreparePackageFolder(platform::TemporaryFolder(), platform::EffectiveUser());
  if (!frameOptions.packageFolder.empty()) RemoveLeftoverPackages(frameOptions.packageFolder);
  frameOptions.outbox = OutboxOptionsOf(GetSettings().Network);

  auto frame = std::make_unique<CMainFrame>(frameOptions);
  if (LogMirrorRequested()) MirrorEventLog(frame->GetEventLog(), stderr);
  if (!frame->Create()) return 0;  // no window: the settings stay as they were
  TellSettingsProblems(GetSettings().GetLoadProblems(), *frame);
  // Only a program that holds its instance answers the command.
  std::unique_ptr<CDaemonControl> control;
  if (instance.IsOpen()) {
    control = std::make_unique<CDaemonControl>(frame->GetSession(), eventName, SavedAccountOf(GetSettings().Account),
                                               /*hasWindow=*/true);
  }
  QObject::connect(frame.get(), &CMainFrame::Ended, &app, &QCoreApplication::exit, Qt::QueuedConnection);
  // The end of the session leaves the loop as the window's own exit does,
  // so that its state and the settings below are saved, not lost.
  quitOnSignals.Watch([&app](int) { app.exit(0); });
  const int code = app.exec();
  control.reset();  // before the session it asks
  frame.reset();  // stores the window's state into the settings
  if (!SaveSettings()) {
    platform::WriteSystemLog(platform::LogLevel::kError, "the settings file could not be written");
  }
  return code;
}

int DaemonMain(int argc, char** argv, const std::function<ServiceOptions()>& serviceOptions) {
  // Before the crash handler: help, version and a refused option leave no trace.
  const CommandLine line = ParseCommandLine(argc, argv, IsSystemAccount());
  if (const std::optional<int> answered = AnswerCommandLine(line)) return *answered;
  diagnostics::InstallCrashHandler();
  auto options = [&] { return serviceOptions ? serviceOptions() : ServiceOptions{}; };
  if (IsServiceRegistrationCommandLine(argc, argv)) {
    // Registration's result is on standard error; the exit code is 0.
    CVexaDaemonSvcModule module(options());
    module.WinMain(argc, argv);
    return 0;
  }
  if (IsSystemAccount()) {
    CVexaDaemonSvcModule module(options());
    return module.WinMain(argc, argv);
  }
  return RunUserMode({argc, argv, line.headless});
}

}  // namespace host
