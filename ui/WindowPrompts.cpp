/*
 * Brings balloons, log lines and dialogs to the user on behalf of code running on any thread.
 * Every method builds a piece of work and passes it, directly or through Run and Notify, to
 * OnInterfaceThread, which runs it at once or queues it and blocks the caller until it has
 * finished. The waiters share one hub with a lock, a condition and a stop flag. Shutdown sets the
 * flag, which releases all waiters and makes work not yet begun return without acting, so callers
 * must cope with a missing answer.
 */
#include "ui/WindowPrompts.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "protocol/VexaUserClient.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/EventLog.h"
#include "ui/LoginDlg.h"
#include "ui/Notices.h"
#include "ui/NotifyIcon.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

// Work queued on the interface thread and its waiters meet here; the work
// holds the hub, so it stays valid when a released waiter has gone.
struct CWindowPrompts::Hub {
  // Guards stopping as well as the value and done fields of every waiting call.
  std::mutex lock;
  // Shared by all waiters, so it is signalled with notify_all and each waiter rechecks its own
  // slot.
  std::condition_variable changed;
  bool stopping = false;
};

namespace {

QString Text(uint32_t id) { return GetResourceInstance().String(id); }

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Replaces %s and %d alike with the next argument and %% with a percent sign: "%s: %d%%" with
// {"a", "5"} gives "a: 5%". Arguments are appended to the output and not scanned again, so a
// document name containing "%s" stays as it is.
QString FormatResourceText(const QString& format, const QStringList& args) {
  QString out;
  out.reserve(format.size());
  int next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == u'%' && i + 1 < format.size()) {
      const QChar conversion = format[i + 1];
      if (conversion == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      // Once the arguments run out, a placeholder falls through and is copied literally, as is a
      // percent sign at the very end or before another character.
      if ((conversion == u's' || conversion == u'd') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The context object belongs to the thread that constructs it, and that thread is where all work
// will run, so construct this on the interface thread.
CWindowPrompts::CWindowPrompts(Frame frame)
    : m_frame(std::move(frame)), m_context(std::make_unique<QObject>()), m_hub(std::make_shared<Hub>()) {}

CWindowPrompts::~CWindowPrompts() { Shutdown(); }

// Releases threads blocked in OnInterfaceThread, which would otherwise wait for an event loop that
// may no longer run their work. Calling it again is harmless: the destructor does so after an
// explicit call.
void CWindowPrompts::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(m_hub->lock);
    m_hub->stopping = true;
  }
  m_hub->changed.notify_all();
}

// Runs work on the interface thread and returns its result; nullopt means that shut-down came
// first or the call could not be queued.
template <class R>
std::optional<R> CWindowPrompts::OnInterfaceThread(std::function<R()> work) {
  // Queueing from the interface thread and then waiting would deadlock, as the waiting thread is
  // the one that must run the work. This path does not look at stopping, so direct calls still run
  // after Shutdown.
  if (QThread::currentThread() == m_context->thread()) return work();
  struct Slot {
    std::optional<R> value;
    bool done = false;
  };
  // Shared rather than on the stack: if shut-down releases the waiter while the work is in its
  // modal loop, the work still writes its result here later.
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<Hub> hub = m_hub;
  {
    std::lock_guard<std::mutex> hold(hub->lock);
    // Spares queueing when already stopping. Shutdown may still come between this check and the
    // queued call, which is why the work checks the flag again.
    if (hub->stopping) return std::nullopt;
  }
  const bool queued = QMetaObject::invokeMethod(
      m_context.get(),
      [hub, slot, work = std::move(work)] {
        {
          std::lock_guard<std::mutex> hold(hub->lock);
          if (hub->stopping) return;  // nobody waits any more
        }
        // Unlocked: the work may run a modal loop.
        std::optional<R> value = work();
        {
          std::lock_guard<std::mutex> hold(hub->lock);
          slot->value = std::move(value);
          slot->done = true;
        }
        hub->changed.notify_all();
      },
      Qt::QueuedConnection);
  if (!queued) return std::nullopt;
  std::unique_lock<std::mutex> wait(hub->lock);
  // The predicate covers work that finished before the wait began, as well as spurious wake-ups
  // and other callers' signals.
  hub->changed.wait(wait, [&] { return slot->done || hub->stopping; });
  // A finished result wins even if shut-down has begun by the time the waiter wakes.
  return slot->done ? slot->value : std::nullopt;
}

// Only shut-down drops such work.
void CWindowPrompts::Run(std::function<void()> work) {
  // The bool is only a placeholder, since an optional cannot hold void. The call still waits, so
  // notices sent by one thread appear in the order it sent them.
  OnInterfaceThread<bool>([work = std::move(work)] {
    work();
    return true;
  });
}

// Formats a text on the interface thread (resources live there), shows it
// as a balloon when tips are on, or always for a job that is lost, and logs
// it unless the line comes from elsewhere (a job's closing line).
void CWindowPrompts::Notify(uint32_t textId, const QStringList& args, int balloonIcon, bool alwaysBalloon, bool log) {
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& events = m_frame.log;
  // Arguments are captured by value, and the settings are read inside the work, so the tip setting
  // that counts is the one in force when the text is shown.
  Run([&tray, &events, textId, args, balloonIcon, alwaysBalloon, log] {
    const QString text = FormatResourceText(Text(textId), args);
    if (alwaysBalloon) {
      ShowNoticeBalloon(tray, text, balloonIcon);
    } else if (GetSettings().UI.ShowTip) {
      tray.SetBalloonTipText(text);
    }
    if (log) events.AddEntry(text);
  });
}

// Chooses the wording by cause: a known refusal code gets its table text, a link failure the
// general unreachable text, and everything else, failed transfers included, the result's own
// description.
QString CWindowPrompts::ResultText(const CommandResult& result) {
  if (result.GetCause() == CommandResult::Cause::kRefused) {
    // The table's texts are the server's own codes; another code (a
    // transfer's status) would read as a failed login.
    switch (result.Status()) {
      case response::kFailure:
      case response::kServerError:
      case response::kNoSuchUser:
      case response::kUserDisabled:
      case response::kWrongPassword: return Text(ResultMessageId(result.Status()));
      default: return FromUtf8(result.Describe());
    }
  }
  if (result.IsLinkFailure() && result.GetCause() != CommandResult::Cause::kTransferFailed) {
    return Text(kUnreachable);
  }
  return FromUtf8(result.Describe());
}

// A refusal is explained by the server's code even when a reason is given; otherwise the reason
// comes first, and the result is described only when the reason is empty.
QString CWindowPrompts::WhyText(const CommandResult& result, const std::string& reason) {
  if (result.GetCause() == CommandResult::Cause::kRefused) return ResultText(result);
  if (!reason.empty()) return FromUtf8(reason);
  return ResultText(result);
}

// Must run on the interface thread because it reads resource strings; LogOutcome calls it inside
// its queued work.
QString CWindowPrompts::ClosingText(const JobOutcome& outcome) {
  const QString name = FromUtf8(outcome.document);
  const QString reason = FromUtf8(outcome.reason);
  switch (outcome.code) {
    case JobOutcome::Code::kUploaded:
      return FormatResourceText(Text(outcome.fromOutbox ? kUploadedFromOutbox : kDocumentDone), {name});
    case JobOutcome::Code::kKept: return FormatResourceText(Text(kJobKept), {name, reason});
    case JobOutcome::Code::kRefused:
      return FormatResourceText(Text(outcome.inOutbox ? kJobRefusedKept : kJobFailed),
                                {name, WhyText(outcome.result, outcome.reason)});
    case JobOutcome::Code::kCancelled: return FormatResourceText(Text(kJobCancelled), {name, reason});
    case JobOutcome::Code::kDiscarded: return FormatResourceText(Text(kJobDiscarded), {name, reason});
  }
  // Reached only by a code outside the cases above, so that a job's end still gets a line.
  return FormatResourceText(Text(kJobFailed), {name, reason});
}

void CWindowPrompts::LogOutcome(const JobOutcome& outcome) {
  CEventLog& log = m_frame.log;
  // The outcome is copied because a caller released by shut-down may destroy its own while the
  // work is still running.
  Run([&log, outcome] { log.AddEntry(ClosingText(outcome)); });
}

void CWindowPrompts::LogLoginFailure(const CommandResult& result) {
  CEventLog& log = m_frame.log;
  Run([&log, result] { log.AddEntry(FormatResourceText(Text(kLoginFailed), {ResultText(result)})); });
}

void CWindowPrompts::Tell(const SessionNotice& notice) {
  const QString name = FromUtf8(notice.document);
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  switch (notice.kind) {
    case SessionNotice::Kind::kDocumentStarted:
      Run([&tray, &log, name] {
        const QString text = FormatResourceText(Text(kDocumentStarted), {name});
        if (GetSettings().UI.ShowTip) {
          tray.BalloonTipTitle() = Text(ids::kTitle);
          tray.SetBalloonTipText(text);
          tray.SetBalloonTipIcon(CNotifyIcon::kIconInfo);
        }
        log.AddEntry(text);
      });
      break;
    case SessionNotice::Kind::kPrintingPage: {
      const int page = notice.number;
      Run([&tray, &log, page] {
        const QString text = FormatResourceText(Text(kPrintingPage), {QString::number(page)});
        if (GetSettings().UI.ShowTip) tray.SetBalloonTipText(text);
        log.AddEntry(text);
      });
      break;
    }
    // A job's end: the balloon here, its closing line from LogOutcome.
    case SessionNotice::Kind::kJobUploaded:
      Notify(kDocumentDone, {name}, CNotifyIcon::kIconInfo, false, false);
      break;
    case SessionNotice::Kind::kJobFailed:
    case SessionNotice::Kind::kOutboxFull:
      Notify(kJobFailed, {name, FromUtf8(notice.reason)}, CNotifyIcon::kIconWarning, true, false);
      break;
    case SessionNotice::Kind::kJobNotUploaded:
      Notify(kJobFailed, {name, WhyText(notice.result, notice.reason)}, CNotifyIcon::kIconWarning, true, false);
      break;
    case SessionNotice::Kind::kJobKept:
      Notify(kJobKept, {name, FromUtf8(notice.reason)}, CNotifyIcon::kIconWarning, true, false);
      break;
    case SessionNotice::Kind::kJobRefusedByServer:
      Notify(kJobRefusedKept, {name, WhyText(notice.result, notice.reason)}, CNotifyIcon::kIconWarning, true, false);
      break;
    // A notice, never a modal box: the session's thread that tells it is
    // not held, and the job waits in the outbox meanwhile.
    case SessionNotice::Kind::kUnreachable:
      Notify(kUnreachable, {}, CNotifyIcon::kIconWarning, true, true);
      break;
    case SessionNotice::Kind::kLoginRefused:
      // The answer is dropped here; Ask is called for its log entry and its dialog.
      Ask(notice, false);
      break;
  }
}

// Only a refused login is really asked; other kinds return defaultAnswer at once. For a refused
// login defaultAnswer is not used: the result is true once the dialog has closed, and false if
// shut-down prevented it.
bool CWindowPrompts::Ask(const SessionNotice& question, bool defaultAnswer) {
  if (question.kind != SessionNotice::Kind::kLoginRefused) return defaultAnswer;
  // A QPointer turns null if the window is destroyed before the queued work runs; the dialog then
  // simply has no owner.
  const QPointer<QWidget> window = m_frame.window;
  const uint32_t status = question.result.Status();
  // Waits for the entry to be written, so the log shows the failure before the dialog opens.
  LogLoginFailure(question.result);
  // Whichever button is pressed, the login dialog comes again.
  return OnInterfaceThread<bool>([window, status] {
           CTaskDialogConfig config;
           config.mainInstruction = Text(ResultMessageId(status));
           config.buttons = CTaskDialogConfig::kYesNo;
           config.owner = window;
           ShowTaskDialog(config);
           return true;
         })
      .value_or(false);
}

std::optional<CLoginRequest> CWindowPrompts::AskLogin(const std::string& document) {
  // Two optionals are nested here: the outer is empty when the work was dropped, the inner when
  // the dialog ended without OK. The value_or below folds both into nullopt.
  return OnInterfaceThread<std::optional<CLoginRequest>>([this, document]() -> std::optional<CLoginRequest> {
           // Offers the account last confirmed here, or the saved one before any was. Reading and
           // writing m_typed inside this work keeps both on the interface thread.
           CLoginDlg dialog(QApplication::activeWindow(), m_typed.value_or(GetSettings().Account));
           dialog.m_hideCheckBoxes = true;
           dialog.m_document = QString::fromStdString(document);
           if (dialog.DoModal() != kIdOk) return std::nullopt;
           // Remembered only after OK, so a cancelled dialog leaves the earlier entry in place.
           m_typed = dialog.m_account;
           return CVexaUserClient::MakeLoginRequest(dialog.m_account.AccType, dialog.m_account.ID,
                                                    dialog.m_account.Password);
         })
      .value_or(std::nullopt);
}

// The document name is ignored; the line carries only the percentage. As Run waits, the reporting
// thread is held until each step is shown.
void CWindowPrompts::Progress(const std::string&, int percent) {
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  Run([&tray, &log, percent] {
    // The limit applies to the finished text, number included, and the log gets the same shortened
    // line as the balloon.
    const QString text = FormatResourceText(Text(kUploading), {QString::number(percent)}).left(kMaxProgressChars);
    if (GetSettings().UI.ShowTip) tray.SetBalloonTipText(text);
    log.AddEntry(text);
  });
}
