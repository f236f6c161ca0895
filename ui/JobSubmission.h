#pragma once
// CJobSubmission: the three print-job handlers the pipe server calls. The
// first two tell the user that a document is printing and which page is
// being captured; OnEndDoc gets the finished job to the print management
// server under a logged-in session, asking the user to log in when needed,
// reports the outcome and deletes the package.
//
//   CJobSubmission jobs({client, tray, log, this, [this] { ReloadSelectedCategory(); }});
//   jobs.Bind(server);                 // before server.Start
//   ...
//   jobs.Shutdown();                   // before server.Stop, at exit
//
// A job that the pipe server marked failed (a page or the ticket could not
// be stored) is not uploaded: the log and a warning balloon say why.
// When the frame's client is not logged in, a client of this job's own logs
// in; the frame's client and what the window shows stay as they were, and
// the ticket carries no user name (it was read before that login).
//
// Thread safety: made, bound and shut down on the interface thread. The
// handlers run on the pipe server's worker and block it; dialogs, the log,
// the tray and the documents-changed call are carried out on the interface
// thread while the worker waits for them. Shutdown releases a waiting
// handler (an open dialog then counts as cancelled) and cancels an upload,
// so that stopping the server cannot wait for the interface thread.
// Called on the interface thread itself (tests), the handlers run the
// interface work in place.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/ProgressBase.h"

class CEventLog;
class CNotifyIcon;
class CPrintJob;
class CVexaPrintDaemon;
class CVexaUserClient;
class QWidget;

// The upload's progress reporter: one report per new percent, and the same
// percent again once more than 500 ms have passed since the last report.
// The first position set is always a report. Nothing else shows; it is
// cancelled only when the program shuts down.
class CUploadProgress final : public CProgressBase {
 public:
  static constexpr uint32_t kRepeatAfterMs = 500;
  using Report = std::function<void(int percent)>;
  using Tick = std::function<uint32_t()>;

  // tick: the millisecond clock (default the platform's tick count).
  CUploadProgress(Report report, const std::atomic<bool>* cancelled, Tick tick = {});

  int SetPos(int percent) override;
  int IsCancelled() override { return m_cancelled && m_cancelled->load() ? 1 : 0; }

 private:
  Report m_report;
  const std::atomic<bool>* m_cancelled;
  Tick m_tick;
  uint32_t m_lastReport;
  bool m_reported = false;
};

// Replaces each "%s" or "%d" of a resource text with the next argument and
// "%%" with "%"; anything else stays as written. Pack texts are not trusted
// as printf formats.
QString FormatResourceText(const QString& format, const QStringList& args);

class CJobSubmission {
 public:
  struct Frame {                      // what the handlers use of the main window
    CVexaUserClient& client;          // the frame's own client
    CNotifyIcon& tray;
    CEventLog& log;
    QWidget* window;                  // owner of dialogs
    std::function<void()> documentsChanged;  // reload the selected category (called on the interface thread)
  };

  // Text ids of the handlers (the others come from ResultMessages.h).
  static constexpr uint32_t kUnreachable = 133;
  static constexpr uint32_t kPrintingPage = 135;
  static constexpr uint32_t kUploading = 136;
  static constexpr uint32_t kDocumentStarted = 149;
  static constexpr uint32_t kDocumentDone = 150;
  static constexpr uint32_t kJobFailed = 251;
  static constexpr int kMaxProgressChars = 128;

  explicit CJobSubmission(Frame frame);
  ~CJobSubmission();
  CJobSubmission(const CJobSubmission&) = delete;
  CJobSubmission& operator=(const CJobSubmission&) = delete;

  void Bind(CVexaPrintDaemon& server);   // the three job delegates and the user-name source
  void Shutdown();

  // The handlers; 1 always for the first two, OnEndDoc 1 when uploaded.
  int OnStartDoc(CPrintJob& job);
  int OnStartPage(CPrintJob& job);
  int OnEndDoc(CPrintJob& job);

  struct Hub;  // shared with work queued on the interface thread

 private:
  template <class R>
  std::optional<R> OnInterfaceThread(std::function<R()> work);
  void Tell(std::function<void()> work);
  bool LogIn(CVexaUserClient& client);
  void Notify(uint32_t textId, const QStringList& args, int balloonIcon, bool alwaysBalloon);
  void ReportUpload(int percent, bool balloons);

  Frame m_frame;
  std::unique_ptr<QObject> m_context;
  std::shared_ptr<Hub> m_hub;
  std::atomic<bool> m_stopping{false};
};
