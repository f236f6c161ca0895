#pragma once
// CMainFrame: the one top-level window of the daemon's user mode. It holds
// the session core (CVexaSession: the print pipe server, the client session
// to the print management server, the job flow and the lists) and answers
// its prompts (CWindowPrompts); it shows the account and its documents as a
// category tree over a grid, keeps the event log and the tray icon, and
// lives in the tray: closing it hides it, only Exit ends the program.
//
//   CMainFrame frame(options);          // pipe name, instance socket, package folder
//   if (frame.Create()) app.exec();     // created hidden; shown from the tray
//
// The session's state changes arrive on its threads and only post queued
// calls to the window; the instance watcher thread shows the window when a
// second start signals.
//
// Thread safety: interface thread only, except the session observer's
// methods and the watcher, which run elsewhere and post.
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "grid/ColumnBindings.h"
#include "grid/GridViewEventArgs.h"
#include "intake/VexaPrintDaemon.h"
#include "net/Threading.h"
#include "platform/Event.h"
#include "platform/InstanceSocket.h"
#include "protocol/VexaUserClient.h"
#include "session/SessionObserver.h"
#include "session/VexaSession.h"
#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/Terminfo.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "settings/ViewPersistent.h"
#include "ui/EventLog.h"
#include "ui/NotifyIcon.h"
#include "ui/WindowPrompts.h"

class CAccountSettings;
class CAccountView;
class CDocumentActions;
class CJobform;
class COutboxView;
class CVexaPrintDaemonView;
class QAction;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTableView;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace commands {
inline constexpr int kLogin = 32776;
inline constexpr int kLogout = 32778;
inline constexpr int kRefresh = 59395;
inline constexpr int kOptions = 32779;
inline constexpr int kExit = 57665;
inline constexpr int kToolBar = 59392;
inline constexpr int kStatusBar = 59393;
inline constexpr int kCategoryPane = 32780;
inline constexpr int kCheckUpdate = 32788;
inline constexpr int kAbout = 57664;
inline constexpr int kClearHistory = 32784;
inline constexpr int kGridFont = 32786;
inline constexpr int kCut = 57635;
inline constexpr int kCopy = 57634;
inline constexpr int kPaste = 57637;
inline constexpr int kShowWindow = 32790;  // tray menu
}  // namespace commands

// The categories of the tree, numbered as the design numbers them.
enum Category : int {
  kCatNone = -1,
  kCatRoot = 0,
  kCatDocuments = 1,
  kCatUnprinted = 2,
  kCatPrinted = 3,
  kCatScanned = 4,
  kCatCopied = 5,
  kCatPrintPoints = 6,
  kCatPrintPoint = 7,
  kCatStatistics = 8,
  kCatPrintFlow = 9,
  kCatCopyFlow = 10,
  kCatScanFlow = 11,
  // The jobs kept in the user's outbox, under the documents.
  kCatOutbox = 12,
  kCategoryCount = 13,
};

class CMainFrame final : public QMainWindow, private ISessionObserver {
  Q_OBJECT
 public:
  struct Options {
    // The pipe the driver plug-in talks to.
    std::u16string pipeName = u"\\\\.\\pipe\\VexaPrintDaemon";
    // Where job packages are made; empty: the pipe server's default.
    std::string packageFolder;
    // Whether the desktop has a tray now (default: ask Qt).
    std::function<bool()> trayAvailable;
    // The D-Bus address notices go to without a tray (default: the session bus).
    QString notificationBus;
    // The folder a downloaded update goes to; empty: the temporary folder.
    std::string updateFolder;
    // The outbox's switch, bounds and folder (empty: the default).
    OutboxOptions outbox;
    // The program's instance socket (kept by the entry); null: no watcher.
    platform::InstanceSocket* instance = nullptr;
  };

  explicit CMainFrame(Options options);
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Builds every child, starts the pipe server, the watcher and, with
  // AutoLogin, the reconnecting connection; leaves the window hidden.
  // False when the pipe server cannot start.
  bool Create();

  // Runs a command as the menu, tool bar or tray would.
  void OnCommand(int id);
  // The Login command's part after the dialog: true when logged in.
  bool LoginWith(const CAccountSettings& account);
  // Logs out; a logout from a logged-in state is logged as such.
  void Logout();
  // Ends the program without asking (the software update).
  void ExitForUpdate();

  // Adds one line to the event log (interface thread).
  void AddLogEntry(const QString& text);
  // Runs category selection for the item selected in the tree.
  void ReloadSelectedCategory();
  // Opens a job form in its own closable tab and selects it; returns its
  // index. The form is owned by the tab strip from then on.
  int OpenFormTab(const QString& text, std::unique_ptr<QWidget> form);
  // The tab of that kind of job form (204 print, 207 copy), reused and
  // renamed to docname, or a new one; the form, or null when it cannot be
  // made. Closing the tab deletes the form and its package file.
  CJobform* OpenJobForm(uint32_t kind, const QString& docname);
  // The open job form of that kind, or null.
  CJobform* FindJobForm(uint32_t kind) const;

  // What tests and the job handlers look at.
  CVexaSession& GetSession() { return *m_session; }
  CVexaUserClient& GetClient() { return m_session->GetClient(); }
  CVexaPrintDaemon& GetPipeServer() { return m_session->GetPipeServer(); }
  CNotifyIcon& GetTray() { return m_tray; }
  COutboxView& GetOutboxView() { return *m_outbox; }
  CEventLog& GetEventLog() { return m_log; }
  QTreeWidget* GetTree() const { return m_tree; }
  CVexaPrintDaemonView* GetGrid() const { return m_grid; }
  QTableView* GetLogList() const { return m_logList; }
  QTabBar* GetTabBar() const { return m_tabs; }
  QSplitter* GetVerticalSplitter() const { return m_vertical; }
  QSplitter* GetHorizontalSplitter() const { return m_horizontal; }
  QToolBar* GetToolBar() const { return m_toolBar; }
  int GetCurrentCategory() const { return m_category; }
  // A list of the selected category is on its way (the grid shows the old rows).
  bool IsListLoading() const { return m_listLoading; }
  bool IsExitRequested() const { return m_exit; }
  bool IsLoggedIn() const { return m_loggedIn; }
  // The action of the command, one for the menus and the tool bar alike
  // (so that a shortcut is never bound twice).
  std::vector<QAction*> Actions(int id) const;
  // The enabling of the commands, as the idle update sets it.
  void UpdateCommands();
  const CDataTable<CJobinfo>& GetJobs() const { return m_session->GetJobs(); }
  const CDataTable<CTerminfo>& GetTerminals() const { return m_session->GetTerminals(); }
  // The text and image of one grid cell of the current category.
  bool CellValue(int row, int column, GridViewCellValueEventArgs& args);
  // The logged-in user's record as the account category shows it.
  const CUserinfo& GetUser() const { return m_user; }

 signals:
  // Exit was confirmed (or the update asked): the window has stopped its
  // servers and stored its state; the event loop is to end with code.
  void Ended(int code);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct CategoryInfo {
    uint32_t textId;
    int image;
    uint32_t layout;
    CViewState CViewPersistent::*slot;
  };
  static const std::array<CategoryInfo, kCategoryCount>& Categories();

  QAction* AddCommandAction(QAction* action, int id);
  void CreateMenus();
  void CreateToolBar();
  void ApplySavedState();
  void ApplySplitterPositions();
  void StoreState();
  void Shutdown();
  ServerAddress CurrentServer() const;

  // Categories.
  void BuildTree();
  // The tree without a login: the upload list alone, which needs no server.
  void BuildLocalTree();
  QTreeWidgetItem* AddTreeItem(QTreeWidgetItem* parent, const QString& text, int category, int termId = 0);
  void SelectCategory(QTreeWidgetItem* item);
  // What the category's list is loaded with; false: no list of the server's.
  static bool ListLoadOf(int category, int termId, ListLoad& load);
  // A loaded list arrives (interface thread): swapped in unless superseded.
  void ShowLoadedList(const QString& what, ListLoad& load);
  void BindCategory(int category);
  int RowCountOf(int category) const;
  bool OnGridCellValue(void* sender, GridViewCellValueEventArgs* args);
  bool OnGridCellClick(void* sender, GridViewCellMouseEventArgs* args);
  void OnDocumentAction(int32_t tag, int row);
  void ShowOptions();
  void LogFailedList(const QString& what, const QString& why);
  // The tray's tooltip: the login state, the server, the balance and how
  // many jobs the outbox holds.
  void UpdateTrayText();
  // The answer of the menu's update check.
  void ShowUpdateAnswer(UpdateResult result);

  // Session.
  void EnterLoggedIn();
  void ReportLoginFailure(const CommandResult& result);
  UpdateResult RunUpdateCheck(CVexaUserClient& client, bool withDialog);
  void OnConnectionEstablished();
  void OnConnectionClosed();
  // Empties the tree, the grid and the document list; lost: the link broke.
  void ClearSessionView(bool lost);
  // The session's state changes (its threads): posted to this thread.
  void OnLoggedIn() override;
  void OnConnectionLost() override;
  void OnLoggedOut() override;
  void OnListsChanged() override;
  void OnUpdateStarted() override;
  void OnPipeProblem(const std::string& problem) override;
  void OnJobOutcome(const JobOutcome& outcome) override;
  void OnOutboxChanged() override;
  void OnLoginRefused(const CommandResult& result) override;
  // The outbox's rows and the tray's tooltip, after a change.
  void RefreshOutbox();

  // Tray, log, tabs, watcher.
  int OnTrayDoubleClick(void* sender, CEventArgs* args);
  int OnTrayMouseUp(void* sender, CEventArgs* args);
  int OnTrayUnavailable(void* sender, CEventArgs* args);
  void ShowFromTray();
  void OnTabChanged(int index);
  void OnTabCloseRequested(int index);
  uint32_t WatchInstance(CThreading* thread);
  void ToggleCategoryPane();

  Options m_options;
  CNotifyIcon m_tray;
  CEventLog m_log;
  CGlobaloption m_globalOptions;
  // A copy taken at login; the account view replaces it after an edit.
  CUserinfo m_user;
  // The prompts before the session that asks them; both made in the
  // constructor, the session stopped in Shutdown.
  std::unique_ptr<CWindowPrompts> m_prompts;
  std::unique_ptr<CVexaSession> m_session;
  std::array<CColumnBindings, kCategoryCount> m_bindings;
  std::array<bool, kCategoryCount> m_bound{};
  int m_category = kCatNone;
  int m_listTermId = 0;         // the print point whose prices are shown
  uint64_t m_listTicket = 0;    // counts selections: only the latest one's list is shown
  bool m_listLoading = false;
  bool m_exit = false;
  bool m_created = false;
  bool m_loggedIn = false;
  // The desktop had no tray at start: the window stays shown.
  bool m_noTray = false;
  bool m_shutDown = false;
  // Splitter positions wait for the first show, when the panes have sizes.
  bool m_everShown = false;

  CThreading m_watcher;

  std::multimap<int, QAction*> m_actions;
  std::unique_ptr<QMenu> m_mainMenu;
  std::unique_ptr<QMenu> m_trayMenu;
  std::unique_ptr<QMenu> m_logMenu;
  std::unique_ptr<QMenu> m_gridMenu;
  QToolBar* m_toolBar = nullptr;
  QTabBar* m_tabs = nullptr;
  QStackedWidget* m_pages = nullptr;
  QSplitter* m_vertical = nullptr;
  QSplitter* m_horizontal = nullptr;
  QWidget* m_treePane = nullptr;
  QTreeWidget* m_tree = nullptr;
  std::vector<QPixmap> m_treeImages;  // bitmap 233
  CVexaPrintDaemonView* m_grid = nullptr;
  QTableView* m_logList = nullptr;
  // For each tab, the tab that was active when it was opened.
  std::map<QWidget*, QPointer<QWidget>> m_tabOpener;
  std::shared_ptr<CAccountView> m_account;
  std::shared_ptr<CDocumentActions> m_documents;
  std::unique_ptr<COutboxView> m_outbox;
};
