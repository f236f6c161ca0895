/*
 * Turns print job events into notices and, once a document ends, into an upload. Work that touches
 * the tray, the log or a dialog goes through OnInterfaceThread, which queues a closure and blocks
 * the worker on the hub until the closure is done or Shutdown sets the stop flag. Tell, Notify and
 * ReportUpload discard its result; LogIn uses it to bring the server address and the typed account
 * back to the worker. OnEndDoc joins these steps and then tries to delete the package, whether or
 * not the upload succeeded.
 */
#include "ui/JobSubmission.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "intake/PrintJob.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "protocol/ResponseCodes.h"
#include "protocol/VexaUserClient.h"
#include "resources/ResourceInstance.h"
#include "serialization/Strings.h"
#include "settings/Settings.h"
#include "ui/EventLog.h"
#include "ui/LoginDlg.h"
#include "ui/Notices.h"
#include "ui/NotifyIcon.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

// Work queued on the interface thread and its waiters meet here; the work
// holds the hub, so it stays valid when a released waiter has gone.
struct CJobSubmission::Hub {
  // Guards stopping and also the value and done flag of each queued call's slot.
  std::mutex lock;
  // Shared by all waiters, so it is signalled with notify_all and each waiter tests its own slot.
  std::condition_variable changed;
  bool stopping = false;
};

namespace {

// Document type of a print job in the upload request.
constexpr int32_t kPrintDocument = 1;

QString Text(uint32_t id) { return GetResourceInstance().String(id); }

QString FromUtf16(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

// Arguments are taken in order and the letter is not matched to a type: "%d/%s" with {"3"} gives
// "3/%s", because a placeholder without an argument stays in the text.
QString FormatResourceText(const QString& format, const QStringList& args) {
  QString out;
  out.reserve(format.size());
  int next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // A '%' that ends the text has no partner and is copied as it stands.
    if (c == u'%' && i + 1 < format.size()) {
      const QChar conversion = format[i + 1];
      if (conversion == u'%') {
        out += u'%';
        // Skips the second '%', so "%%s" comes out as "%s" and uses up no argument.
        ++i;
        continue;
      }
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

// Members are initialised in declaration order, so m_tick must stay declared before m_lastReport,
// whose first value comes from calling it.
CUploadProgress::CUploadProgress(Report report, const std::atomic<bool>* cancelled, Tick tick)
    : m_report(std::move(report)),
      m_cancelled(cancelled),
      m_tick(tick ? std::move(tick) : Tick(&platform::GetTickCount)),
      m_lastReport(m_tick()) {}

int CUploadProgress::SetPos(int percent) {
  const uint32_t now = m_tick();
  // The unsigned difference survives a wrap of the tick count: from 0xFFFFFF00 to 0x00000100 it is
  // 512, which is over the limit. The base's SetPos runs last so that GetPos still gives the
  // earlier percent here.
  if (!m_reported || percent != GetPos() || now - m_lastReport > kRepeatAfterMs) {
    m_reported = true;
    m_lastReport = now;
    if (m_report) m_report(percent);
  }
  return CProgressBase::SetPos(percent);
}

// The thread that makes m_context is the one OnInterfaceThread later treats as the interface
// thread.
CJobSubmission::CJobSubmission(Frame frame)
    : m_frame(std::move(frame)), m_context(std::make_unique<QObject>()), m_hub(std::make_shared<Hub>()) {}

CJobSubmission::~CJobSubmission() { Shutdown(); }

// The delegates are made from the addresses of this object and of the frame's client, so both must
// outlive the server's calls.
void CJobSubmission::Bind(CVexaPrintDaemon& server) {
  server.m_startDoc = MakeDelegate(this, &CJobSubmission::OnStartDoc);
  server.m_startPage = MakeDelegate(this, &CJobSubmission::OnStartPage);
  server.m_endDoc = MakeDelegate(this, &CJobSubmission::OnEndDoc);
  server.m_getUsername = MakeDelegate(&m_frame.client, &CVexaUserClient::GetUsername);
}

// The atomic flag is set first, so a handler released through the hub already finds it true. The
// hub's flag changes under the lock, or a waiter that has just tested it could go to sleep and
// miss the notification. A second call changes nothing.
void CJobSubmission::Shutdown() {
  m_stopping.store(true);
  {
    std::lock_guard<std::mutex> hold(m_hub->lock);
    m_hub->stopping = true;
  }
  m_hub->changed.notify_all();
}

template <class R>
std::optional<R> CJobSubmission::OnInterfaceThread(std::function<R()> work) {
  // Queuing to the own thread and then waiting would block the event loop that has to run the
  // work.
  if (QThread::currentThread() == m_context->thread()) return work();
  struct Slot {
    std::optional<R> value;
    bool done = false;
  };
  // Shared ownership, since at shutdown the waiter may return while the work is still running and
  // about to write its result.
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<Hub> hub = m_hub;
  {
    // Spares queuing work that nobody would wait for. Shutdown may still begin right after this
    // block, so the closure and the wait test the flag again.
    std::lock_guard<std::mutex> hold(hub->lock);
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
  // The predicate is tested before sleeping, so work that finished before the wait began is
  // noticed.
  hub->changed.wait(wait, [&] { return slot->done || hub->stopping; });
  // A finished result counts even if shutdown began meanwhile; an empty optional means the work
  // was dropped or its result came too late.
  return slot->done ? slot->value : std::nullopt;
}

// Only shut-down drops such work; the handlers look at m_stopping for it.
void CJobSubmission::Tell(std::function<void()> work) {
  // The bool is a dummy, because std::optional cannot hold void.
  OnInterfaceThread<bool>([work = std::move(work)] {
    work();
    return true;
  });
}

// Formats a text on the interface thread (resources live there), shows it
// as a balloon when tips are on, or always for a job that is lost, and logs
// it.
void CJobSubmission::Notify(uint32_t textId, const QStringList& args, int balloonIcon, bool alwaysBalloon) {
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  Tell([&tray, &log, textId, args, balloonIcon, alwaysBalloon] {
    const QString text = FormatResourceText(Text(textId), args);
    if (alwaysBalloon) {
      ShowNoticeBalloon(tray, text, balloonIcon);
    } else if (GetSettings().UI.ShowTip) {
      tray.SetBalloonTipText(text);
    }
    log.AddEntry(text);
  });
}

void CJobSubmission::ReportUpload(int percent, bool balloons) {
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  Tell([&tray, &log, percent, balloons] {
    // The cut comes after formatting, so the balloon and the log get the same text of at most 128
    // characters.
    const QString text = FormatResourceText(Text(kUploading), {QString::number(percent)}).left(kMaxProgressChars);
    if (balloons) tray.SetBalloonTipText(text);
    log.AddEntry(text);
  });
}

int CJobSubmission::OnStartDoc(CPrintJob& job) {
  const QString name = FromUtf16(job.GetTicket().DocName);
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  Tell([&tray, &log, name] {
    const QString text = FormatResourceText(Text(kDocumentStarted), {name});
    if (GetSettings().UI.ShowTip) {
      tray.BalloonTipTitle() = Text(ids::kTitle);
      tray.SetBalloonTipText(text);
      tray.SetBalloonTipIcon(CNotifyIcon::kIconInfo);
    }
    log.AddEntry(text);
  });
  return 1;
}

int CJobSubmission::OnStartPage(CPrintJob& job) {
  // The page being captured is not yet in the ticket: with two pages stored the notice says 3.
  const int page = static_cast<int>(job.GetTicket().FixedPages.GetCount()) + 1;
  CNotifyIcon& tray = m_frame.tray;
  CEventLog& log = m_frame.log;
  Tell([&tray, &log, page] {
    const QString text = FormatResourceText(Text(kPrintingPage), {QString::number(page)});
    if (GetSettings().UI.ShowTip) tray.SetBalloonTipText(text);
    log.AddEntry(text);
  });
  return 1;
}

// Until the client is logged in: connect when needed (unreachable: say so
// once and give up), ask for the account, and show each refusal. False when
// the user gave up, the server cannot be reached or the program shuts down.
bool CJobSubmission::LogIn(CVexaUserClient& client) {
  if (client.IsLoggedIn()) return true;
  const QPointer<QWidget> window = m_frame.window;
  while (!m_stopping.load()) {
    if (!client.IsConnected()) {
      struct Address {
        std::u16string host;
        uint16_t port;
      };
      // The settings are read on the interface thread and copied into Address, so the worker
      // connects with values of its own.
      const std::optional<Address> address = OnInterfaceThread<Address>([] {
        const CNetworkSettings& network = GetSettings().Network;
        return Address{network.Ip, static_cast<uint16_t>(network.Port)};
      });
      if (!address) break;
      if (!client.Connect(address->host, address->port)) {
        Tell([] {
          CTaskDialogConfig config;
          config.mainInstruction = Text(kUnreachable);
          ShowTaskDialog(config);
        });
        break;
      }
    }
    // The outer optional is empty when the work was dropped, the inner one when the dialog was
    // cancelled; value_or folds both into "no request".
    const std::optional<CLoginRequest> request = OnInterfaceThread<std::optional<CLoginRequest>>(
        []() -> std::optional<CLoginRequest> {
          CLoginDlg dialog(QApplication::activeWindow());
          dialog.m_hideCheckBoxes = true;
          if (dialog.DoModal() != kIdOk) return std::nullopt;
          return CVexaUserClient::MakeLoginRequest(dialog.m_account.AccType, dialog.m_account.ID,
                                                   dialog.m_account.Password);
        })
        .value_or(std::nullopt);
    if (!request) break;
    CUserinfo user;
    const uint32_t status = client.Login(*request, user);
    if (status == response::kUserinfo) return true;
    // window is a QPointer, so if the main window goes before this runs, the owner is null. After
    // a refusal the loop tests the connection again and reconnects if it was closed.
    Tell([window, status] {
      CTaskDialogConfig config;
      config.mainInstruction = Text(ResultMessageId(status));
      config.buttons = CTaskDialogConfig::kYesNo;
      config.owner = window;
      ShowTaskDialog(config);
    });
  }
  return false;
}

int CJobSubmission::OnEndDoc(CPrintJob& job) {
  const CJobTicket& ticket = job.GetTicket();
  const QString name = FromUtf16(ticket.DocName);
  int result = 0;

  if (job.HasFailed()) {
    // Its pages or ticket are incomplete: uploading it would print something
    // other than what the user printed.
    const QString reason = QString::fromStdString(job.GetFailure());
    Notify(kJobFailed, {name, reason}, CNotifyIcon::kIconWarning, true);
  } else {
    // Stays null while the frame's client can be used; otherwise it owns the client that logs in
    // for this job alone.
    std::unique_ptr<CVexaUserClient> own;
    CVexaUserClient* client = &m_frame.client;
    if (!client->IsLoggedIn()) {
      own = std::make_unique<CVexaUserClient>();
      client = own.get();
    }
    const bool loggedIn = LogIn(*client);
    // LogIn returns true at once for a client that is already logged in, even during shutdown,
    // hence the second look at the flag.
    if (loggedIn && !m_stopping.load()) {
      const bool balloons = GetSettings().UI.ShowTip != 0;
      CUploadProgress progress([this, balloons](int percent) { ReportUpload(percent, balloons); }, &m_stopping);
      CJobinfo answer;
      result = client->UploadJob(0, 0, ticket, job.GetPackagePath(), kPrintDocument, ticket.Copies, answer,
                                 progress)
                   ? 1
                   : 0;
      if (result && m_frame.documentsChanged) {
        std::function<void()> reload = m_frame.documentsChanged;
        Tell(reload);
      }
      Notify(kDocumentDone, {name}, CNotifyIcon::kIconInfo, false);
    }
    // Closes just the job's own connection; the frame's client stays connected.
    if (own) own->Disconnect();
  }

  std::error_code error;
  const std::string package = Utf16ToUtf8(job.GetPackagePath());
  // remove returns false without an error when the file does not exist, so a package already gone
  // is not logged.
  if (!std::filesystem::remove(package, error) && error) {
    platform::WriteSystemLog(platform::LogLevel::kError,
                             "the job package " + package + " could not be deleted: " + error.message());
  }
  return result;
}
