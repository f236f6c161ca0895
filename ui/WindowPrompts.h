#pragma once
// CWindowPrompts: the window's answers to the session core. Notices become
// the event log's lines and tray balloons, the job login is the login
// dialog, a refused login a task dialog; texts come from the string table.
// Each job's end is one closing log line with its outcome (LogOutcome, fed
// from the session's outcomes); the notice of that end only adds a balloon.
//
//   CWindowPrompts prompts({tray, log, window});
//   CVexaSession session(options, prompts);
//   observer.OnJobOutcome = [&](const JobOutcome& o) { prompts.LogOutcome(o); };
//   ...
//   prompts.Shutdown();                // before session.Stop, at exit
//
// Thread safety: made and shut down on the interface thread. The session
// calls it on its threads and waits while the work is carried out on the
// interface thread. Shutdown releases a waiting caller (an open dialog then
// counts as cancelled), so that stopping the session cannot wait for the
// interface thread. Called on the interface thread itself (tests), the
// work runs in place.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "session/JobOutcome.h"
#include "session/SessionPrompts.h"
#include "settings/Sections.h"

class CEventLog;
class CNotifyIcon;
class QWidget;

// Replaces each "%s" or "%d" of a resource text with the next argument and
// "%%" with "%"; anything else stays as written. Pack texts are not trusted
// as printf formats.
QString FormatResourceText(const QString& format, const QStringList& args);

class CWindowPrompts final : public ISessionPrompts {
 public:
  struct Frame {          // what the prompts use of the main window
    CNotifyIcon& tray;
    CEventLog& log;
    QWidget* window;      // owner of the refusal dialog
  };

  // Text ids (the others come from ResultMessages.h).
  static constexpr uint32_t kUnreachable = 133;
  static constexpr uint32_t kPrintingPage = 135;
  static constexpr uint32_t kUploading = 136;
  static constexpr uint32_t kDocumentStarted = 149;
  static constexpr uint32_t kDocumentDone = 150;
  static constexpr uint32_t kJobFailed = 251;
  static constexpr uint32_t kUploadedFromOutbox = 317;
  static constexpr uint32_t kJobKept = 318;
  static constexpr uint32_t kJobRefusedKept = 319;
  static constexpr uint32_t kJobCancelled = 320;
  static constexpr uint32_t kJobDiscarded = 321;
  static constexpr uint32_t kLoginFailed = 322;
  static constexpr int kMaxProgressChars = 128;

  explicit CWindowPrompts(Frame frame);
  ~CWindowPrompts() override;
  CWindowPrompts(const CWindowPrompts&) = delete;
  CWindowPrompts& operator=(const CWindowPrompts&) = delete;

  void Shutdown();

  std::optional<CLoginRequest> AskLogin(const std::string& document) override;
  void Tell(const SessionNotice& notice) override;
  bool Ask(const SessionNotice& question, bool defaultAnswer) override;
  void Progress(const std::string& document, int percent) override;

  // The job's closing line in the event log (interface thread; from the
  // session's threads it waits as Tell does).
  void LogOutcome(const JobOutcome& outcome);
  // A failed login's line in the event log.
  void LogLoginFailure(const CommandResult& result);

  // The text a failed command's result stands for: the server's code text,
  // or the local cause.
  static QString ResultText(const CommandResult& result);
  // The closing line of a job: uploaded, kept (why), refused (why; kept for
  // the user or not), cancelled, discarded (why). String 150 only for an
  // upload.
  static QString ClosingText(const JobOutcome& outcome);
  // Why a job was not uploaded: the server's answer when it refused, else
  // the session's reason, else the result's cause.
  static QString WhyText(const CommandResult& result, const std::string& reason);

  struct Hub;  // shared with work queued on the interface thread

 private:
  template <class R>
  std::optional<R> OnInterfaceThread(std::function<R()> work);
  void Run(std::function<void()> work);
  void Notify(uint32_t textId, const QStringList& args, int balloonIcon, bool alwaysBalloon, bool log);

  Frame m_frame;
  // What the last print-time login dialog held (interface thread only):
  // a refused login is asked again as it was typed.
  std::optional<CAccountSettings> m_typed;
  std::unique_ptr<QObject> m_context;
  std::shared_ptr<Hub> m_hub;
};
