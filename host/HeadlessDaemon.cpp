/*
 * Runs the session under a bare Qt event loop and reports its state changes as log lines. Settings
 * are loaded first, then the limits and the language that depend on them, and only then are the
 * prompts, the session and the control server built. The loop ends on a signal or when an update
 * has started; both ways lead through the same shutdown, which takes things down in reverse and
 * saves the settings.
 */
#include "host/HeadlessDaemon.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <memory>

#include "host/DaemonControl.h"
#include "host/DaemonEntry.h"
#include "host/PackageFolder.h"
#include "host/SettingsNotice.h"
#include "platform/FileAccess.h"
#include "platform/ProcessIdentity.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UserPaths.h"
#include "resources/LanguagePack.h"
#include "session/ClientSettings.h"
#include "session/HeadlessPrompts.h"
#include "session/SessionObserver.h"
#include "session/VexaSession.h"
#include "settings/Settings.h"

namespace host {
namespace {

// The session's state changes, for the log; an update that started ends
// the loop.
class CHeadlessObserver final : public ISessionObserver {
 public:
  CHeadlessObserver(QCoreApplication& app, CVexaSession& session) : m_app(app), m_session(session) {}

  void OnLoggedIn() override {
    // Holds its own reference while the name is read; with no user the line ends in an empty name.
    std::shared_ptr<const CUserinfo> user = m_session.GetUser();
    Log(platform::LogLevel::kInfo, "logged in as " + (user ? Utf16ToUtf8(user->Username) : std::string()));
  }
  void OnConnectionLost() override {
    Log(platform::LogLevel::kWarning, "the connection to the print management server was lost; reconnecting");
  }
  void OnUpdateStarted() override {
    Log(platform::LogLevel::kInfo, "a newer client was started; ending");
    // Queued, so the exit runs from the event loop and not inside the session's callback. It also
    // works if the call comes before exec: a direct exit would be lost then, while a queued one
    // waits for the loop.
    QMetaObject::invokeMethod(&m_app, [app = &m_app] { app->exit(0); }, Qt::QueuedConnection);
  }
  void OnPipeProblem(const std::string& problem) override { Log(platform::LogLevel::kWarning, problem); }

 private:
  static void Log(platform::LogLevel level, const std::string& line) {
    platform::WriteSystemLog(level, line);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  QCoreApplication& m_app;
  CVexaSession& m_session;
};

}  // namespace

int RunHeadless(const UserModeOptions& options, CQuitOnSignals& quitOnSignals, bool holdsInstance) {
  // A local copy because QCoreApplication keeps a reference to argc, which must stay valid as long
  // as the application object.
  int argc = options.argc;
  QCoreApplication app(argc, options.argv);
  LoadSettings();
  TellSettingsProblems(GetSettings().GetLoadProblems(), stderr);
  // Before the first client: the limits it is held to come from the file.
  SetClientLimits(ClientLimitsOf(GetSettings().Network));
  // The language decides the code page of the password digest.
  SelectLanguage(platform::ExecutablePath(), CUISettings::EffectiveLangID(GetSettings().UI.LangID));
  // The account is copied, whereas network refers to the live settings.
  const CAccountSettings account = GetSettings().Account;
  const CNetworkSettings& network = GetSettings().Network;

  std::optional<CLoginRequest> saved;
  if (!account.Password.empty()) {
    // Must follow SelectLanguage, since the request is made from the password. Without a saved
    // password, saved stays empty and no automatic login is started below.
    saved = CVexaUserClient::MakeLoginRequest(account.AccType, account.ID, account.Password);
  }
  CHeadlessPrompts prompts(saved, stderr);
  CVexaSession::Options sessionOptions;
  sessionOptions.pipeName = DaemonPipeName();
  sessionOptions.packageFolder = PreparePackageFolder(platform::TemporaryFolder(), platform::EffectiveUser());
  if (!sessionOptions.packageFolder.empty()) RemoveLeftoverPackages(sessionOptions.packageFolder);
  // Keeps the low 16 bits: 0x10409 would become 0x0409.
  sessionOptions.language = static_cast<uint16_t>(GetSelectedLanguage() & 0xFFFF);
  sessionOptions.outbox = OutboxOptionsOf(network);
  CVexaSession session(sessionOptions, prompts);
  CHeadlessObserver observer(app, session);
  // The observer and the server are set before Start, so the session has both from its first step.
  session.SetObserver(&observer);
  // A negative timeout becomes 0 instead of wrapping round to a huge unsigned value: -5 gives 0,
  // 30 stays 30.
  session.SetServer(ServerAddress{network.Ip, static_cast<uint16_t>(network.Port),
                                  network.Timeout > 0 ? static_cast<uint32_t>(network.Timeout) : 0});
  // Leaves before the loop and before SaveSettings, so a failed start does not write the settings
  // file.
  if (!session.Start()) return 1;
  if (saved) session.StartAutoLogin(account);
  std::unique_ptr<CDaemonControl> control;
  if (holdsInstance) {
    control = std::make_unique<CDaemonControl>(session, InstanceEventName(), SavedAccountOf(account),
                                               /*hasWindow=*/false);
  }
  platform::WriteSystemLog(platform::LogLevel::kInfo, "running without a window");

  quitOnSignals.Watch([&app](int) { app.exit(0); });
  const int code = app.exec();
  control.reset();  // before the session it asks
  // Stopped while the observer and the prompts still exist, as both are locals of this function.
  session.Stop();
  if (!SaveSettings()) {
    platform::WriteSystemLog(platform::LogLevel::kError, "the settings file could not be written");
  }
  return code;
}

}  // namespace host
