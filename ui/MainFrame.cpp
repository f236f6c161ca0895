/*
 * Runs the main window: a category tree, a grid that asks for its cells on demand, a log, and tabs
 * for job forms. Create builds the widgets and then starts the session; menu and tool bar actions
 * meet in OnCommand. Session events that change the window are queued to the interface thread and
 * look at the state again when they run. Selecting a category raises m_listTicket, by which
 * ShowLoadedList tells a current answer from an outdated one. Shutdown stops the threads before it
 * stores the window's state.
 */
#include "ui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <optional>

#include "grid/ValueConverters.h"
#include "grid/VexaPrintDaemonView.h"
#include "platform/FileAccess.h"
#include "platform/SystemLog.h"
#include "protocol/PendingRequestTable.h"
#include "protocol/SoftwareUpdate.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/AboutDlg.h"
#include "ui/AccountView.h"
#include "ui/CopyJobform.h"
#include "ui/DocumentActions.h"
#include "ui/LoginDlg.h"
#include "ui/Notices.h"
#include "ui/OptionsSheet.h"
#include "ui/OutboxView.h"
#include "ui/PrintJobform.h"
#include "ui/ProgressDialog.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

namespace {

// The tree items carry their category, which is an index into Categories(), and the number of
// their print point in these two roles.
constexpr int kCategoryRole = Qt::UserRole;
constexpr int kTermIdRole = Qt::UserRole + 1;
// The band identifiers the rebar layout is saved under.
constexpr uint32_t kCommandBarId = 0xE802;
constexpr uint32_t kToolBarId = 0xE800;
constexpr uint32_t kBandHidden = 8;
constexpr int kToolBarSeparator = 0;
// The idle update of the commands runs this often.
constexpr int kIdleUpdateMs = 200;
// Marks a window position that was not saved; Create then uses its default size.
constexpr int kUnset = std::numeric_limits<int32_t>::min();

// Images of bitmap 202 for the action tags of the document layouts.
int ActionImage(int32_t tag) {
  switch (tag) {
    case 1: return 5;  // delete
    case 2: return 3;  // view
    case 3: return 1;  // save
    case 4: return 2;  // reprint
    default: return GridViewCellValueEventArgs::kNoImage;
  }
}
// Tag of the print point column whose text CellValue makes from the device's error level.
constexpr int32_t kStatusTag = 10;
// The action tags of the document layouts.
constexpr int32_t kTagDelete = 1;
constexpr int32_t kTagView = 2;
constexpr int32_t kTagSave = 3;
constexpr int32_t kTagReprint = 4;

// The text after the line break of a command's string: its tool tip.
QString ToolTipOf(const QString& text) {
  const int nl = text.indexOf('\n');
  return nl < 0 ? text : text.mid(nl + 1);
}
// The status bar gets the part before the break: "Reload the list\nReload" gives "Reload the list"
// here and "Reload" as the tool tip. Without a break both get the whole text.
QString PromptOf(const QString& text) {
  const int nl = text.indexOf('\n');
  return nl < 0 ? text : text.left(nl);
}

// Fills one cell from a record. False when the row does not exist or the bindings give no text for
// the column; CellValue may then offer an image or a status text instead.
template <class T>
bool FormatRow(const CDataTable<T>& table, const CColumnBindings& bindings, int row, int column,
               GridViewCellValueEventArgs& args) {
  CDataRowRef<T> record = table.GetAt(static_cast<size_t>(row));
  if (!record) return false;
  CString text;
  if (!bindings.Format(column, record.Get(), text)) return false;
  args.SetText(text);
  return true;
}

// The table is passed only so that the compiler can deduce the record type.
template <class T>
void BindRows(const CDataTable<T>&, const CGridColumns& columns, CColumnBindings& bindings) {
  bindings.Bind<T>(columns, FindValueConverter);
}

}  // namespace

// The position of an entry is its category number, so reordering entries changes what the tree
// items mean. Each holds the text id, the tree image, the grid layout and a pointer to the member
// of ViewPersistent that keeps its view state. The text id is 0 for a single print point, which
// shows the terminal's name.
const std::array<CMainFrame::CategoryInfo, kCategoryCount>& CMainFrame::Categories() {
  static const std::array<CategoryInfo, kCategoryCount> table = {{
      {139, 0, 205, &CViewPersistent::Rootview},
      {140, 1, 209, &CViewPersistent::Docroot},
      {146, 2, 217, &CViewPersistent::Docunprint},
      {145, 3, 216, &CViewPersistent::Docprinted},
      {147, 4, 212, &CViewPersistent::Docscanned},
      {148, 5, 210, &CViewPersistent::Doccopied},
      {189, 6, 219, &CViewPersistent::Termroot},
      {0, 7, 220, &CViewPersistent::Termprice},
      {207, 8, 229, &CViewPersistent::Statisroot},
      {208, 9, 230, &CViewPersistent::Printflow},
      {209, 10, 231, &CViewPersistent::Copyflow},
      {210, 11, 232, &CViewPersistent::Scanflow},
      // Its layout is made from the string table; the file's spare view
      // state keeps its columns.
      {COutboxView::kCategoryText, 2, 0, &CViewPersistent::Otherflow},
  }};
  return table;
}

CMainFrame::CMainFrame(Options options)
    : m_options(std::move(options)), m_tray(nullptr, m_options.trayAvailable, m_options.notificationBus) {
  // Made before the session, whose constructor takes a reference to it.
  m_prompts = std::make_unique<CWindowPrompts>(CWindowPrompts::Frame{m_tray, m_log, this});
  CVexaSession::Options session;
  session.pipeName = m_options.pipeName;
  session.packageFolder = m_options.packageFolder;
  session.updateFolder = m_options.updateFolder;
  session.outbox = m_options.outbox;
  session.language = static_cast<uint16_t>(GetSelectedLanguage() & 0xFFFF);
  m_session = std::make_unique<CVexaSession>(std::move(session), *m_prompts);
  m_session->SetObserver(this);
}

// A time-out of zero or less becomes 0; casting -1 straight to unsigned would give 4294967295.
ServerAddress CMainFrame::CurrentServer() const {
  const CNetworkSettings& network = GetSettings().Network;
  return ServerAddress{network.Ip, static_cast<uint16_t>(network.Port),
                       network.Timeout > 0 ? static_cast<uint32_t>(network.Timeout) : 0};
}

// Covers a window destroyed without a real close; after closeEvent has shut down, this does
// nothing.
CMainFrame::~CMainFrame() { Shutdown(); }

// Builds menus before the tool bar, and the widgets, tray and views before the session starts,
// since session events act on them. False when the session does not start; m_created then stays
// false and Shutdown stores nothing.
bool CMainFrame::Create() {
  const CResourceInstance& res = GetResourceInstance();
  CMainFrameSettings& saved = GetSettings().MainFrame;
  setWindowTitle(res.String(128));
  setWindowIcon(res.Icon(128));
  const CRect& normal = saved.Placement.rcNormalPosition;
  // The saved rectangle is used only if it was set and has a positive width and height.
  if (normal.left != kUnset && normal.right > normal.left && normal.bottom > normal.top) {
    setGeometry(normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top);
  } else {
    resize(1024, 720);
  }

  CreateMenus();
  CreateToolBar();
  statusBar()->setSizeGripEnabled(true);
  statusBar()->showMessage(res.String(57345));
  // A prompt that goes (the pointer left a button or a menu) leaves "ready".
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (message.isEmpty()) statusBar()->showMessage(GetResourceInstance().String(57345));
  });

  // Client area: the tab strip over the pages; page 0 is the splitter client.
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The tab strip and m_pages are separate widgets joined by index alone: tab i must stand for
  // page i, so whatever adds or removes one must do the same to the other.
  m_tabs = new QTabBar(client);
  m_tabs->setObjectName(QStringLiteral("tabs"));
  m_tabs->setTabsClosable(true);
  m_tabs->setExpanding(false);
  m_tabs->setFixedHeight(style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
  m_pages = new QStackedWidget(client);
  layout->addWidget(m_tabs);
  layout->addWidget(m_pages, 1);
  setCentralWidget(client);

  m_vertical = new QSplitter(Qt::Horizontal, m_pages);
  m_vertical->setObjectName(QStringLiteral("verticalSplitter"));
  m_vertical->setChildrenCollapsible(false);
  m_treePane = new QWidget(m_vertical);
  auto* paneLayout = new QVBoxLayout(m_treePane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(0);
  auto* paneTitle = new QLabel(res.String(270), m_treePane);
  paneTitle->setObjectName(QStringLiteral("paneTitle"));
  paneTitle->setContentsMargins(4, 2, 4, 2);
  m_tree = new QTreeWidget(m_treePane);
  m_tree->setObjectName(QStringLiteral("tree2000"));
  m_tree->setHeaderHidden(true);
  m_tree->setRootIsDecorated(true);
  m_tree->setIconSize(QSize(24, 24));
  m_treeImages = res.ImageList(233, 24);
  paneLayout->addWidget(paneTitle);
  paneLayout->addWidget(m_tree, 1);
  m_horizontal = new QSplitter(Qt::Vertical, m_vertical);
  m_horizontal->setObjectName(QStringLiteral("horizontalSplitter"));
  m_horizontal->setChildrenCollapsible(false);
  m_grid = new CVexaPrintDaemonView(m_horizontal);
  m_grid->setObjectName(QStringLiteral("grid2002"));
  m_grid->SetImageList(res.ImageList(202, 16));
  m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
  // The grid keeps no copy of the lists; it asks OnGridCellValue for each cell it needs, so its
  // row count must not outlive the table behind it.
  m_grid->CellValueNeeded = MakeDelegate(this, &CMainFrame::OnGridCellValue);
  m_grid->CellClick.Add(MakeDelegate(this, &CMainFrame::OnGridCellClick));
  m_logList = new QTableView(m_horizontal);
  m_logList->setObjectName(QStringLiteral("log2001"));
  m_logList->setModel(&m_log);
  m_logList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_logList->verticalHeader()->hide();
  m_logList->setShowGrid(false);
  m_logList->setWordWrap(false);
  m_logList->horizontalHeader()->setStretchLastSection(true);
  m_logList->verticalHeader()->setDefaultSectionSize(m_logList->fontMetrics().height() + 4);
  m_logList->setContextMenuPolicy(Qt::CustomContextMenu);
  SetupLogColumns(*m_logList, m_log);
  ApplyLogColumnState(*m_logList, saved.LogView);
  // The order fixes the entries of sizes(): the grid is entry 0 here and the tree pane is entry 0
  // below, as ApplySplitterPositions and StoreState expect.
  m_horizontal->addWidget(m_grid);
  m_horizontal->addWidget(m_logList);
  m_vertical->addWidget(m_treePane);
  m_vertical->addWidget(m_horizontal);
  m_pages->addWidget(m_vertical);
  ApplySplitterPositions();

  // The permanent first tab stands for the splitter client.
  m_tabs->addTab(res.Icon(128), res.String(128));
  // Which side carries the close button depends on the style, so both are cleared.
  m_tabs->setTabButton(0, QTabBar::RightSide, nullptr);
  m_tabs->setTabButton(0, QTabBar::LeftSide, nullptr);
  connect(m_tabs, &QTabBar::currentChanged, this, &CMainFrame::OnTabChanged);
  connect(m_tabs, &QTabBar::tabCloseRequested, this, &CMainFrame::OnTabCloseRequested);

  connect(m_tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { SelectCategory(item); });
  connect(m_logList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_logMenu->exec(m_logList->viewport()->mapToGlobal(at)); });
  connect(m_grid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_gridMenu->exec(m_grid->mapToGlobal(at)); });
  connect(&m_log, &QAbstractItemModel::rowsInserted, this, [this] {
    UpdateCommands();
    // The newest entry is what the user looks for.
    m_logList->scrollToBottom();
  });
  connect(&m_log, &QAbstractItemModel::modelReset, this, [this] { UpdateCommands(); });

  // UpdateCommands reads the connection and the panes afresh, so a change that no signal announces
  // shows at the next tick.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  idle->start(kIdleUpdateMs);

  m_tray.SetIcon(res.Icon(128));
  // The handlers are added before the icon is made visible, so a missing tray reported during that
  // call reaches OnTrayUnavailable and sets m_noTray before the end of this method reads it.
  m_tray.MouseDoubleClick.Add(MakeDelegate(this, &CMainFrame::OnTrayDoubleClick));
  m_tray.MouseUp.Add(MakeDelegate(this, &CMainFrame::OnTrayMouseUp));
  m_tray.TrayUnavailable.Add(MakeDelegate(this, &CMainFrame::OnTrayUnavailable));
  m_tray.SetVisible(true);

  // The request time-out applies to every command the frame sends.
  m_session->SetServer(CurrentServer());
  UpdateTrayText();
  m_account = std::make_shared<CAccountView>(
      GetClient(), m_user, m_globalOptions, this,
      CAccountViewHooks{[this](uint32_t code) { ShowResultCode(code, isVisible() ? this : nullptr, m_tray); }, {}});
  CDocumentActionHooks documentHooks;
  documentHooks.reload = [this] { ReloadSelectedCategory(); };
  documentHooks.redraw = [this] {
    m_grid->RedrawRows(m_grid->GetTopRow(), m_grid->GetTopRow() + m_grid->GetVisibleRows());
  };
  documentHooks.openForm = [this](uint32_t kind, const QString& docname) { return OpenJobForm(kind, docname); };
  m_documents = std::make_shared<CDocumentActions>(GetClient(), this, GetSettings(), std::move(documentHooks));
  m_outbox = std::make_unique<COutboxView>(
      *m_session, this, m_options.packageFolder,
      COutboxView::Hooks{[this](const QString& docname) { return OpenJobForm(CPrintJobform::kDialogId, docname); },
                         [this](const QString& line) { AddLogEntry(line); }});
  if (!m_session->Start()) return false;
  // Start recovered the outbox: the list and the tooltip show what waits
  // from the first.
  BuildLocalTree();
  RefreshOutbox();

  // Without an instance socket there is nothing to watch and the thread is not started.
  if (m_options.instance) {
    m_watcher.SetStartDelegate(MakeDelegate(this, &CMainFrame::WatchInstance));
    m_watcher.Start();
  }

  const CAccountSettings& account = GetSettings().Account;
  // The outcome comes later through OnLoggedIn or OnLoginRefused, so the window does not wait for
  // it here.
  if (account.AutoLogin != 0) m_session->StartAutoLogin(account);
  // From here on Shutdown may read the widgets and store their state.
  m_created = true;
  UpdateCommands();
  // Without a tray the hidden window could not be reached at all.
  if (!m_noTray) hide();
  return true;
}

// Commands ---------------------------------------------------------------

QAction* CMainFrame::AddCommandAction(QAction* action, int id) {
  const CResourceInstance& res = GetResourceInstance();
  const QString text = res.String(static_cast<uint32_t>(id));
  action->setData(id);
  action->setStatusTip(PromptOf(text));
  action->setToolTip(ToolTipOf(text));
  const QString menuText = action->text();
  // The resource text may hold a backslash and a 't' as two characters or a real tab. From
  // "Refresh\\tF5" in the first form the shortcut F5 is cut off by hand, skipping two characters,
  // and the label becomes "Refresh"; a real tab is one character and stays in the label.
  const int tab = menuText.indexOf(QStringLiteral("\\t"));
  if (tab >= 0) {
    action->setShortcut(QKeySequence(menuText.mid(tab + 2)));
    action->setText(menuText.left(tab));
  } else if (const int realTab = menuText.indexOf('\t'); realTab >= 0) {
    action->setShortcut(QKeySequence(menuText.mid(realTab + 1)));
  }
  // Toggles start checked; UpdateCommands then sets them by whether the bar or pane is hidden.
  if (id == commands::kToolBar || id == commands::kStatusBar || id == commands::kCategoryPane) {
    action->setCheckable(true);
    action->setChecked(true);
  }
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  m_actions.emplace(id, action);
  return action;
}

// Walks the four resource menus and their submenus and joins items of the same command into one
// action. Must run before CreateToolBar, which looks these actions up in m_actions.
void CMainFrame::CreateMenus() {
  const CResourceInstance& res = GetResourceInstance();
  m_mainMenu = res.Menu(128, this);
  m_trayMenu = res.Menu(203, nullptr);
  m_logMenu = res.Menu(204, this);
  m_gridMenu = res.Menu(207, this);
  for (QMenu* menu : {m_mainMenu.get(), m_trayMenu.get(), m_logMenu.get(), m_gridMenu.get()}) {
    if (!menu) continue;
    // A list of menus still to visit takes the place of recursion.
    std::vector<QMenu*> pending = {menu};
    while (!pending.empty()) {
      QMenu* m = pending.back();
      pending.pop_back();
      // actions() returns a copy of the list, so inserting and removing below does not disturb the
      // loop.
      for (QAction* action : m->actions()) {
        if (action->menu()) {
          pending.push_back(action->menu());
        } else if (!action->isSeparator() && action->data().toInt() != 0) {
          const int id = action->data().toInt();
          if (m_actions.count(id) == 0) {
            AddCommandAction(action, id);
            continue;
          }
          // A second action of the same command would bind its shortcut
          // twice, which Qt reports as ambiguous and then ignores.
          m->insertAction(action, m_actions.find(id)->second);
          m->removeAction(action);
          action->deleteLater();
        }
      }
    }
  }
  if (m_mainMenu) {
    for (QAction* popup : m_mainMenu->actions()) {
      if (popup->menu()) menuBar()->addMenu(popup->menu());
    }
  }
  if (!m_trayMenu) m_trayMenu = std::make_unique<QMenu>();
  if (!m_logMenu) m_logMenu = std::make_unique<QMenu>(this);
  if (!m_gridMenu) m_gridMenu = std::make_unique<QMenu>(this);
  // The menu's shortcuts work while the window has the focus.
  for (auto& [id, action] : m_actions) addAction(action);
}

// Collects the possible buttons first, then adds them in the saved or the built-in order, so a
// saved order can rearrange or leave out buttons but not bring in new ones.
void CMainFrame::CreateToolBar() {
  const CResourceInstance& res = GetResourceInstance();
  m_toolBar = addToolBar(QStringLiteral("ToolBar"));
  m_toolBar->setObjectName(QStringLiteral("toolbar"));
  m_toolBar->setMovable(false);
  struct Button {
    int id;
    QStyle::StandardPixmap image;
    const char* theme;
  };
  static const Button kButtons[] = {
      {commands::kLogin, QStyle::SP_DialogYesButton, "system-log-in"},
      {commands::kLogout, QStyle::SP_DialogNoButton, "system-log-out"},
      {kToolBarSeparator, {}, nullptr},
      {commands::kRefresh, QStyle::SP_BrowserReload, "view-refresh"},
      {kToolBarSeparator, {}, nullptr},
      {commands::kOptions, QStyle::SP_FileDialogDetailedView, "preferences-system"},
      {kToolBarSeparator, {}, nullptr},
      {commands::kCut, QStyle::SP_DialogDiscardButton, "edit-cut"},
      {commands::kCopy, QStyle::SP_FileIcon, "edit-copy"},
      {commands::kPaste, QStyle::SP_DialogOpenButton, "edit-paste"},
      {kToolBarSeparator, {}, nullptr},
      {commands::kAbout, QStyle::SP_MessageBoxInformation, "help-about"},
  };
  std::map<int, QAction*> buttons;
  for (const Button& b : kButtons) {
    if (b.id == kToolBarSeparator) continue;
    const QString text = res.String(static_cast<uint32_t>(b.id));
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(b.theme), style()->standardIcon(b.image));
    // The menu's action serves the button too; the button shows the short text.
    QAction* action = nullptr;
    // Sharing the menu's action keeps enabled state, icon and shortcut in one place; a command
    // without a menu item gets an action of its own.
    if (auto found = m_actions.find(b.id); found != m_actions.end()) {
      action = found->second;
      action->setIcon(icon);
    } else {
      action = AddCommandAction(new QAction(icon, ToolTipOf(text), this), b.id);
    }
    action->setIconText(ToolTipOf(text));
    buttons[b.id] = action;
  }
  // A saved button order is used when it names only known buttons.
  std::vector<int> order;
  const std::vector<int32_t>& savedOrder = GetSettings().MainFrame.ToolBar.Commands;
  bool usable = !savedOrder.empty();
  // One unknown number spoils the whole saved order and the built-in one is used; separators may
  // occur any number of times.
  for (int32_t id : savedOrder) usable = usable && (id == kToolBarSeparator || buttons.count(id) != 0);
  if (usable) {
    order.assign(savedOrder.begin(), savedOrder.end());
  } else {
    for (const Button& b : kButtons) order.push_back(b.id);
  }
  for (int id : order) {
    if (id == kToolBarSeparator) {
      m_toolBar->addSeparator()->setData(kToolBarSeparator);
      continue;
    }
    m_toolBar->addAction(buttons[id]);
    auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(buttons[id]));
    if (button && (id == commands::kLogin || id == commands::kRefresh)) {
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
  }
  // Of the saved bands only the tool bar's hidden bit is acted on here.
  for (const CReBarBand& band : GetSettings().MainFrame.ReBar.BandInfo) {
    if (band.ID == kToolBarId && (band.Style & kBandHidden) != 0) m_toolBar->hide();
  }
}

std::vector<QAction*> CMainFrame::Actions(int id) const {
  std::vector<QAction*> result;
  auto [first, last] = m_actions.equal_range(id);
  for (auto it = first; it != last; ++it) result.push_back(it->second);
  return result;
}

// Runs from the idle timer, after each command and when the log changes, so it must stay cheap and
// must not open dialogs. The panes are tested with isHidden, because while the window is in the
// tray isVisible would be false for panes that are switched on.
void CMainFrame::UpdateCommands() {
  const bool connected = GetClient().IsConnected();
  // Leaving out checked keeps the check mark as it is. setChecked does not emit triggered, so
  // correcting a mark here does not run the command again.
  auto set = [this](int id, bool enabled, std::optional<bool> checked = std::nullopt) {
    for (QAction* action : Actions(id)) {
      action->setEnabled(enabled);
      if (checked) action->setChecked(*checked);
    }
  };
  set(commands::kLogin, !connected);
  set(commands::kLogout, connected);
  set(commands::kClearHistory, !m_log.IsEmpty());
  // The edit buttons have no handler.
  set(commands::kCut, false);
  set(commands::kCopy, false);
  set(commands::kPaste, false);
  set(commands::kToolBar, true, m_toolBar && !m_toolBar->isHidden());
  set(commands::kStatusBar, true, !statusBar()->isHidden());
  set(commands::kCategoryPane, true, m_treePane && !m_treePane->isHidden());
}

// Handles menu, tray and tool bar commands by id; an unknown id does nothing. Dialogs get this
// window as owner while it is visible and mostly none when it sits in the tray.
void CMainFrame::OnCommand(int id) {
  switch (id) {
    case commands::kLogin: {
      // The current session ends before the dialog opens, so cancelling the dialog leaves the user
      // logged out.
      Logout();
      // A refused login asks again with what was typed; an unreachable
      // server or Cancel ends it.
      CAccountSettings typed = GetSettings().Account;
      for (;;) {
        CLoginDlg dlg(isVisible() ? this : nullptr, typed);
        if (dlg.DoModal() != kIdOk) break;
        // Carries the identifier, type and check boxes into the next round; the dialog's
        // constructor empties the password again.
        typed = dlg.m_account;
        const CommandResult result = m_session->LoginWith(typed);
        if (result) {
          EnterLoggedIn();
          RunUpdateCheck(GetClient(), true);
          // Only an account the server accepted replaces the saved one. If the check started an
          // update, the exit is merely queued, so this line still runs first.
          GetSettings().Account = typed;
          break;
        }
        ReportLoginFailure(result);
        if (result.GetCause() == CommandResult::Cause::kNotConnected) break;
      }
      break;
    }
    case commands::kShowWindow:
      ShowFromTray();
      break;
    case commands::kLogout:
      Logout();
      break;
    case commands::kRefresh:
      // The range test relies on the document categories being numbered in one run from
      // kCatDocuments to kCatCopied.
      if ((m_category >= kCatDocuments && m_category <= kCatCopied) || m_category == kCatOutbox) {
        ReloadSelectedCategory();
      }
      break;
    case commands::kOptions:
      ShowOptions();
      break;
    case commands::kAbout:
      CAboutDlg(isVisible() ? this : nullptr).DoModal();
      break;
    case commands::kExit: {
      CTaskDialogConfig config;
      config.mainInstruction = GetResourceInstance().String(137);
      config.buttons = CTaskDialogConfig::kYesNo;
      config.icon = CTaskDialogConfig::kWarning;
      config.owner = QApplication::activeWindow();
      if (ShowTaskDialog(config) == kIdYes) {
        // Without m_exit the close event would only hide the window. Queuing the close lets this
        // handler and the menu that called it return first.
        m_exit = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
      }
      break;
    }
    case commands::kToolBar:
      m_toolBar->setVisible(m_toolBar->isHidden());
      break;
    case commands::kStatusBar:
      statusBar()->setVisible(statusBar()->isHidden());
      break;
    case commands::kCategoryPane:
      ToggleCategoryPane();
      break;
    case commands::kCheckUpdate: {
      // A client of its own: the check needs no login.
      CVexaUserClient client;
      const CNetworkSettings& network = GetSettings().Network;
      // With no positive time-out in the settings the client keeps its own default.
      if (network.Timeout > 0) client.SetTimeout(static_cast<uint32_t>(network.Timeout));
      if (!client.Connect(network.Ip, static_cast<uint16_t>(network.Port))) {
        // The user asked: silence would read as "up to date".
        CTaskDialogConfig config;
        config.mainInstruction = GetResourceInstance().String(133);
        config.owner = isVisible() ? this : nullptr;
        ShowTaskDialog(config);
        break;
      }
      // Keeps the user from starting another command in this window while the check runs; it is
      // enabled again before the answer is shown.
      setEnabled(false);
      const UpdateResult result = RunUpdateCheck(client, true);
      setEnabled(true);
      client.Disconnect();
      ShowUpdateAnswer(result);
      break;
    }
    case commands::kClearHistory:
      m_log.Clear();
      break;
    case commands::kGridFont:
      m_grid->ShowFontDialog();
      break;
    default:
      break;
  }
  // Shows the effect of the command at once instead of at the next timer tick.
  UpdateCommands();
}

void CMainFrame::ShowOptions() {
  // Noted before the sheet runs, because the sheet works on the settings themselves and the old
  // value would be lost.
  const uint32_t language = GetSettings().UI.LangID;
  COptionsSheet sheet(GetSettings(), isVisible() ? this : nullptr);
  sheet.DoModal();
  if (GetSettings().UI.LangID != language) {
    // The texts are loaded at start; a silent change would look ignored.
    const QString text = GetResourceInstance().String(282);
    AddLogEntry(text);
    CTaskDialogConfig config;
    config.mainInstruction = text;
    config.icon = CTaskDialogConfig::kInformation;
    config.owner = isVisible() ? this : nullptr;
    ShowTaskDialog(config);
  }
  // The log reads its length at every addition and a connection its
  // address when made; the request time-out applies from the next command.
  m_session->SetServer(CurrentServer());
}

void CMainFrame::ToggleCategoryPane() {
  m_treePane->setVisible(m_treePane->isHidden());
}

// Session ----------------------------------------------------------------

bool CMainFrame::LoginWith(const CAccountSettings& account) {
  const CommandResult result = m_session->LoginWith(account);
  if (result) {
    EnterLoggedIn();
    return true;
  }
  ReportLoginFailure(result);
  return false;
}

// Logs the failure, then tells the user. With no connection there is no status from the server to
// translate, so that case has a text of its own.
void CMainFrame::ReportLoginFailure(const CommandResult& result) {
  m_prompts->LogLoginFailure(result);
  if (result.GetCause() == CommandResult::Cause::kNotConnected) {
    CTaskDialogConfig config;
    config.mainInstruction = GetResourceInstance().String(133);
    config.owner = isVisible() ? this : nullptr;
    ShowTaskDialog(config);
    return;
  }
  ShowResultCode(result.Status(), isVisible() ? this : nullptr, m_tray);
}

// The session is logged out even if the window shows none, for instance while an automatic login
// is still under way; the log entry and the clearing of the view are only for a login the window
// had shown.
void CMainFrame::Logout() {
  const bool was = m_loggedIn;
  m_session->Logout();
  m_loggedIn = false;
  if (!was) return;
  // A chosen logout is no lost connection: said as what it is.
  const QString text = GetResourceInstance().String(272).replace(QStringLiteral("%s"),
                                                                 QString::fromStdU16String(m_user.Username));
  AddLogEntry(text);
  ClearSessionView(false);
}

// Common end of a login from the dialog and of an automatic one. m_user and the options are filled
// before the tray text and the tree, which are built from them.
void CMainFrame::EnterLoggedIn() {
  m_loggedIn = true;
  const CResourceInstance& res = GetResourceInstance();
  // The shared pointer keeps the record alive while it is copied; without a user m_user becomes an
  // empty record.
  std::shared_ptr<const CUserinfo> user = GetClient().GetUser();
  m_user = user ? *user : CUserinfo();
  m_globalOptions = m_session->GetGlobalOptions();
  const QString text = res.String(141).replace(QStringLiteral("%s"), QString::fromStdU16String(m_user.Username));
  ShowNoticeBalloon(m_tray, text, CNotifyIcon::kIconInfo);
  AddLogEntry(text);
  UpdateTrayText();
  BuildTree();
}

// Rebuilds the whole tool tip from the login state, the server and the outbox. A balance of 1250
// is shown as 12.50, and the line on waiting jobs is added only when there are some.
void CMainFrame::UpdateTrayText() {
  const CResourceInstance& res = GetResourceInstance();
  const CNetworkSettings& network = GetSettings().Network;
  const QString server = QStringLiteral("%1:%2").arg(QString::fromStdU16String(network.Ip)).arg(network.Port);
  QString text;
  if (m_loggedIn) {
    // The balance as the account view shows it: cents as yuan.
    const QString balance = QString::number(static_cast<double>(m_user.Balance) / 100.0, 'f', 2);
    text = FormatResourceText(res.String(283),
                              {res.String(128), QString::fromStdU16String(m_user.Username), server, balance});
  } else {
    text = FormatResourceText(res.String(284), {res.String(128), server});
  }
  const size_t waiting = m_session->GetOutbox().size();
  if (waiting > 0) text += QLatin1Char('\n') + FormatResourceText(res.String(323), {QString::number(waiting)});
  m_tray.SetText(text);
}

void CMainFrame::ShowUpdateAnswer(UpdateResult result) {
  const CResourceInstance& res = GetResourceInstance();
  // 0 stands for "no update" and picks the plain text; another value is the id of the reason that
  // is put into text 274.
  uint32_t why = 0;
  switch (result) {
    case UpdateResult::kStarted: return;  // the window closes for the installer
    case UpdateResult::kNoUpdate: break;
    case UpdateResult::kRefusedDowngrade: why = 275; break;
    case UpdateResult::kVerificationFailed: why = 276; break;
    case UpdateResult::kElevationRefused: why = 277; break;
    case UpdateResult::kAlreadyRefused: why = 278; break;
    case UpdateResult::kDownloadFailed: why = 279; break;
    case UpdateResult::kStartFailed: why = 280; break;
  }
  CTaskDialogConfig config;
  config.icon = why == 0 ? CTaskDialogConfig::kInformation : CTaskDialogConfig::kWarning;
  config.mainInstruction = why == 0 ? res.String(273) : FormatResourceText(res.String(274), {res.String(why)});
  config.owner = isVisible() ? this : nullptr;
  AddLogEntry(config.mainInstruction);
  ShowTaskDialog(config);
}

// Returns the result to the caller, which decides whether to show it; only a started update is
// acted on here.
UpdateResult CMainFrame::RunUpdateCheck(CVexaUserClient& client, bool withDialog) {
  UpdateResult result;
  if (withDialog) {
    CProgressDialog progress(188, isVisible() ? this : nullptr);
    result = m_session->CheckForUpdate(client, progress);
  } else {
    result = m_session->CheckForUpdate(client, GetNullProgress());
  }
  if (result == UpdateResult::kStarted) {
    // Queued, so that the caller can finish, for instance store the account, before the window
    // closes.
    QMetaObject::invokeMethod(this, &CMainFrame::ExitForUpdate, Qt::QueuedConnection);
  }
  return result;
}

void CMainFrame::ExitForUpdate() {
  // Set before close, or closeEvent would only hide the window. No question is asked here, unlike
  // for the exit command.
  m_exit = true;
  close();
}

// Like the other queued events, this may come from a thread of the session, while the tree and
// grid may be touched only on the interface thread.
void CMainFrame::OnLoggedIn() {
  QMetaObject::invokeMethod(this, &CMainFrame::OnConnectionEstablished, Qt::QueuedConnection);
}

void CMainFrame::OnConnectionLost() {
  QMetaObject::invokeMethod(this, &CMainFrame::OnConnectionClosed, Qt::QueuedConnection);
}

void CMainFrame::OnListsChanged() {
  QMetaObject::invokeMethod(this, &CMainFrame::ReloadSelectedCategory, Qt::QueuedConnection);
}

void CMainFrame::OnUpdateStarted() {
  QMetaObject::invokeMethod(this, &CMainFrame::ExitForUpdate, Qt::QueuedConnection);
}

void CMainFrame::OnConnectionEstablished() {
  // The connection may have gone between the event and this call, so the present state decides.
  if (m_shutDown || !GetClient().IsLoggedIn()) return;
  EnterLoggedIn();
}

void CMainFrame::OnLoggedOut() {
  QMetaObject::invokeMethod(this, [this] { ClearSessionView(false); }, Qt::QueuedConnection);
}

void CMainFrame::OnConnectionClosed() { ClearSessionView(true); }

// Returns the window to its logged-out look. lost tells a broken connection, which brings a
// warning balloon and a log entry, from a logout, which is reported elsewhere.
void CMainFrame::ClearSessionView(bool lost) {
  if (m_shutDown) return;
  m_loggedIn = false;
  // Must come before m_category is reset, which names the slot to save into.
  if (m_category != kCatNone) m_grid->SaveViewState(GetSettings().MainFrame.ViewPersistent.*Categories()[m_category].slot);
  m_category = kCatNone;
  // A list still on its way belongs to the session that ended.
  ++m_listTicket;
  m_listLoading = false;
  BuildLocalTree();
  // The grid lets go of its rows before the job table is cleared, so it does not ask for cells of
  // records that are gone.
  m_grid->SetRowCount(0);
  m_session->GetJobs().Clear();
  UpdateTrayText();
  if (!lost) {
    UpdateCommands();
    return;
  }
  const QString text = GetResourceInstance().String(142);
  ShowNoticeBalloon(m_tray, text, CNotifyIcon::kIconWarning);
  AddLogEntry(text);
  UpdateCommands();
}

// The closing line waits for the interface thread, as the notice before it
// did, so that the log keeps the job's order.
void CMainFrame::OnJobOutcome(const JobOutcome& outcome) { m_prompts->LogOutcome(outcome); }

void CMainFrame::OnLoginRefused(const CommandResult& result) { m_prompts->LogLoginFailure(result); }

void CMainFrame::OnOutboxChanged() {
  QMetaObject::invokeMethod(this, &CMainFrame::RefreshOutbox, Qt::QueuedConnection);
}

// Reloads the list even while another category is on show, because the tray text counts the
// waiting jobs too.
void CMainFrame::RefreshOutbox() {
  if (m_shutDown || !m_outbox) return;
  m_outbox->Reload();
  if (m_category == kCatOutbox) {
    m_grid->SetRowCount(m_outbox->RowCount());
    // The number of rows may be unchanged while their contents differ, so a repaint is asked for.
    m_grid->viewport()->update();
  }
  UpdateTrayText();
}

void CMainFrame::OnPipeProblem(const std::string& problem) {
  // The listener's thread: the notice is shown on the interface thread.
  QMetaObject::invokeMethod(
      this,
      [this, problem] {
        const QString text = QString::fromStdString(problem);
        ShowNoticeBalloon(m_tray, text, CNotifyIcon::kIconWarning);
        AddLogEntry(text);
      },
      Qt::QueuedConnection);
}

// Categories ---------------------------------------------------------------

QTreeWidgetItem* CMainFrame::AddTreeItem(QTreeWidgetItem* parent, const QString& text, int category, int termId) {
  // Without a parent the item goes to the top level of the tree.
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
  item->setText(0, text);
  const size_t image = static_cast<size_t>(Categories()[category].image);
  // An image number beyond the list leaves the item without an icon.
  if (image < m_treeImages.size()) item->setIcon(0, QIcon(m_treeImages[image]));
  item->setData(0, kCategoryRole, category);
  item->setData(0, kTermIdRole, termId);
  return item;
}

// The tree without a session: just the outbox, which needs no server. Signals are blocked so that
// rebuilding does not select a category and start a load.
void CMainFrame::BuildLocalTree() {
  const QSignalBlocker quiet(m_tree);
  m_tree->clear();
  AddTreeItem(nullptr, GetResourceInstance().String(COutboxView::kCategoryText), kCatOutbox);
}

// Builds the tree of a logged-in session and ends on the root, the account page. The print points
// come from the server; if they cannot be listed, their node stays empty and the log says why.
void CMainFrame::BuildTree() {
  const CResourceInstance& res = GetResourceInstance();
  {
    // Clearing changes the current item, and with signals on SelectCategory would run for items on
    // their way out.
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
  }
  if (m_category != kCatNone) {
    // The earlier category is saved and dropped here, so the SelectCategory at the end sees a
    // change and loads the root's layout afresh.
    m_grid->SaveViewState(GetSettings().MainFrame.ViewPersistent.*Categories()[m_category].slot);
    m_category = kCatNone;
  }
  QSignalBlocker quiet(m_tree);
  QTreeWidgetItem* root = AddTreeItem(nullptr, res.String(139), kCatRoot);
  QTreeWidgetItem* documents = AddTreeItem(root, res.String(140), kCatDocuments);
  // This is the order on screen, which need not follow the category numbers.
  for (int category : {kCatUnprinted, kCatPrinted, kCatCopied, kCatScanned, kCatOutbox}) {
    AddTreeItem(documents, res.String(Categories()[category].textId), category);
  }
  documents->setExpanded(true);
  QTreeWidgetItem* points = AddTreeItem(root, res.String(189), kCatPrintPoints);
  const CommandResult listed = m_session->LoadTerminals();
  if (listed) {
    const CDataTable<CTerminfo>& terminals = m_session->GetTerminals();
    for (size_t i = 0; i < terminals.GetCount(); ++i) {
      // The terminal's number goes into the item, so that selecting it can ask for the prices of
      // that print point.
      CDataRowRef<CTerminfo> point = terminals.GetAt(i);
      if (point) AddTreeItem(points, QString::fromStdU16String(point->Name), kCatPrintPoint, point->TermID);
    }
  } else {
    // Rows of an answer that broke off are no list: the session dropped them.
    LogFailedList(res.String(189), CWindowPrompts::ResultText(listed));
  }
  points->setExpanded(true);
  QTreeWidgetItem* statistics = AddTreeItem(root, res.String(207), kCatStatistics);
  for (int category : {kCatPrintFlow, kCatCopyFlow, kCatScanFlow}) {
    AddTreeItem(statistics, res.String(Categories()[category].textId), category);
  }
  statistics->setExpanded(true);
  root->setExpanded(true);
  m_tree->setCurrentItem(root);
  // The root was made current with signals blocked; the direct call below then runs the selection
  // exactly once.
  quiet.unblock();
  SelectCategory(root);
}

// With no current item, as after BuildLocalTree, this does nothing.
void CMainFrame::ReloadSelectedCategory() { SelectCategory(m_tree->currentItem()); }

void CMainFrame::SelectCategory(QTreeWidgetItem* item) {
  // Each valid selection, a reload included, takes a new ticket. A changed category also saves the
  // old view, swaps the layout and applies the saved view. The account and the outbox are then
  // filled at once, while other lists are asked for in the background and arrive in
  // ShowLoadedList.
  if (!item) return;
  const int category = item->data(0, kCategoryRole).toInt();
  const int termId = item->data(0, kTermIdRole).toInt();
  // Whatever list is still on its way was asked for another selection.
  const uint64_t ticket = ++m_listTicket;
  m_listLoading = false;
  if (category < 0 || category >= kCategoryCount) return;
  CViewPersistent& views = GetSettings().MainFrame.ViewPersistent;
  // A reload of the list on show keeps its rows until the new ones are in.
  if (category != m_category || termId != m_listTermId) {
    // Saved while the grid still has the old layout and m_category still names its slot.
    if (m_category != kCatNone) m_grid->SaveViewState(views.*Categories()[m_category].slot);
    m_category = category;
    m_listTermId = termId;
    // Rows are dropped before the layout changes, or the grid could ask for old rows under the new
    // category.
    m_grid->SetRowCount(0);
    const bool laidOut = category == kCatOutbox ? m_grid->LoadLayoutText(COutboxView::LayoutText())
                                                : m_grid->LoadLayout(Categories()[category].layout);
    if (!laidOut) {
      LogFailedList(item->text(0), GetResourceInstance().String(ResultMessageId(response::kFailure)));
    }
    // Comes after the layout, because the saved state applies to the columns just loaded.
    m_grid->ApplyViewState(views.*Categories()[category].slot);
  }
  if (category == kCatRoot) {
    // The account page has a fixed number of rows, and none without a user.
    m_grid->SetRowCount(GetClient().GetUser() ? CAccountView::kRowCount : 0);
    return;
  }
  if (category == kCatOutbox) {
    m_outbox->Reload();
    m_grid->SetRowCount(m_outbox->RowCount());
    return;
  }
  // Shared, because the request travels to the list worker and back through two closures.
  auto load = std::make_shared<ListLoad>();
  load->ticket = ticket;
  if (!ListLoadOf(category, termId, *load)) {
    // Reached by a category that ListLoadOf does not know; the grid is emptied before the
    // session's tables are.
    m_grid->SetRowCount(0);
    m_session->ClearLists();
    LogFailedList(item->text(0), CWindowPrompts::ResultText(CommandResult::Local(CommandResult::Cause::kNotConnected)));
    return;
  }
  // The answer is waited for and decoded on the session's list worker; the
  // rows are swapped in here, on this thread, when they are ready.
  const QString what = item->text(0);
  // False when the session did not take the request. The name is captured by value, since the tree
  // item may be deleted before the answer comes.
  m_listLoading = m_session->LoadListAsync(load, [this, what](std::shared_ptr<ListLoad> done) {
    // The session is stopped (and this worker joined) before the window goes.
    QMetaObject::invokeMethod(this, [this, what, done] { ShowLoadedList(what, *done); }, Qt::QueuedConnection);
  });
}

// Translates a category into the kind and argument of a list request; false for a category that
// has no list on the server.
bool CMainFrame::ListLoadOf(int category, int termId, ListLoad& load) {
  switch (category) {
    case kCatDocuments:
    case kCatUnprinted:
    case kCatPrinted:
    case kCatScanned:
    case kCatCopied:
      load.kind = ListLoad::Kind::kJobs;
      // The offset in the document run is the argument: all documents ask with 0 and the category
      // numbered next asks with 1, so renumbering the categories changes the request.
      load.arg = category - kCatDocuments;
      return true;
    case kCatPrintPoints: load.kind = ListLoad::Kind::kTerminals; return true;
    case kCatPrintPoint:
      load.kind = ListLoad::Kind::kPrices;
      load.arg = termId;
      return true;
    case kCatStatistics: load.kind = ListLoad::Kind::kStatistics; return true;
    case kCatPrintFlow:
    case kCatCopyFlow:
    case kCatScanFlow: {
      // Indexed by category and not sorted: the first flow category asks with 2, the second with 4
      // and the third with 3.
      static constexpr int32_t kFlowType[] = {2, 4, 3};
      load.kind = ListLoad::Kind::kFlows;
      load.arg = kFlowType[category - kCatPrintFlow];
      return true;
    }
    default: return false;
  }
}

// Takes over a finished load on the interface thread. The ticket decides whether it still belongs
// to the selection; since an equal ticket means no selection came in between, m_category is the
// category that was asked for.
void CMainFrame::ShowLoadedList(const QString& what, ListLoad& load) {
  if (m_shutDown) return;
  const bool tooLong = load.result.GetCause() == CommandResult::Cause::kOverBound;
  const auto tooLongText = [&load] {
    // The shift turns bytes into whole mebibytes: 16777216 >> 20 is 16.
    return FormatResourceText(GetResourceInstance().String(281),
                              {QString::number(CPendingRequestTable::kMaxBodyLength >> 20),
                               QString::number(CVexaSession::MaxRowsOf(load.kind))});
  };
  // A later selection, a logout or the end came first: not this list. An
  // answer too long for this client also breaks the link, and that loss
  // may be handled before the answer: the user still learns why.
  if (load.ticket != m_listTicket) {
    if (tooLong) LogFailedList(what, tooLongText());
    return;
  }
  m_listLoading = false;
  // The old rows go from the grid before their table does.
  if (!load.result) m_grid->SetRowCount(0);
  // A failed load leaves no half list behind (the session clears them).
  m_session->AdoptList(load);
  if (load.result) {
    // Bindings come first, because the grid may ask for cells as soon as it has rows.
    BindCategory(m_category);
    m_grid->SetRowCount(RowCountOf(m_category));
  } else if (tooLong) {
    // Too long for this client: no server error, and no blame on it.
    LogFailedList(what, tooLongText());
  } else {
    // The grid stays empty without a message; the log keeps the reason.
    LogFailedList(what, CWindowPrompts::ResultText(load.result));
  }
}

// Expects the grid to hold the layout of this category, as the bindings are made from its present
// columns. A category already bound, or out of range, is left alone.
void CMainFrame::BindCategory(int category) {
  if (category < 0 || category >= kCategoryCount || m_bound[static_cast<size_t>(category)]) return;
  const CGridColumns& columns = m_grid->GetColumns();
  CColumnBindings& bindings = m_bindings[static_cast<size_t>(category)];
  // Column bindings are made once per category and kept.
  switch (category) {
    case kCatDocuments:
    case kCatUnprinted:
    case kCatPrinted:
    case kCatScanned:
    case kCatCopied: BindRows(m_session->GetJobs(), columns, bindings); break;
    case kCatPrintPoints: BindRows(m_session->GetTerminals(), columns, bindings); break;
    case kCatPrintPoint: BindRows(m_session->GetPrices(), columns, bindings); break;
    case kCatStatistics: BindRows(m_session->GetStatistics(), columns, bindings); break;
    case kCatPrintFlow:
    case kCatCopyFlow:
    case kCatScanFlow: BindRows(m_session->GetFlows(), columns, bindings); break;
    default: return;
  }
  // Reached only after a binding was made; the default case returns before it, so such a category
  // is not marked.
  m_bound[static_cast<size_t>(category)] = true;
}

// Counts the rows of the table behind a category; the document categories share the job table, as
// the flows share theirs.
int CMainFrame::RowCountOf(int category) const {
  size_t count = 0;
  switch (category) {
    case kCatDocuments:
    case kCatUnprinted:
    case kCatPrinted:
    case kCatScanned:
    case kCatCopied: count = m_session->GetJobs().GetCount(); break;
    case kCatPrintPoints: count = m_session->GetTerminals().GetCount(); break;
    case kCatPrintPoint: count = m_session->GetPrices().GetCount(); break;
    case kCatStatistics: count = m_session->GetStatistics().GetCount(); break;
    case kCatPrintFlow:
    case kCatCopyFlow:
    case kCatScanFlow: count = m_session->GetFlows().GetCount(); break;
    default: break;
  }
  // Cut to what the grid can hold, which also keeps the value within int.
  return static_cast<int>(std::min<size_t>(count, CGridViewImpl::kMaxRows));
}

bool CMainFrame::OnGridCellValue(void*, GridViewCellValueEventArgs* args) {
  return args && CellValue(args->Row, args->Column, *args);
}

// Supplies text, image or colour for one cell, and false when there is nothing to show. The
// account and the outbox answer for themselves; the rest comes from the session's tables through
// the bindings.
bool CMainFrame::CellValue(int row, int column, GridViewCellValueEventArgs& args) {
  if (m_category == kCatRoot) {
    // The account view reads the position from args, so it is written there for callers that pass
    // it separately.
    args.Row = row;
    args.Column = column;
    return m_account->OnCellValue(m_grid, &args);
  }
  // Leaf and the binding array are indexed below, so a missing category or a column outside the
  // layout must stop here.
  if (m_category < 0 || column < 0 || column >= m_grid->GetColumns().LeafCount()) return false;
  const CColumnBindings& bindings = m_bindings[static_cast<size_t>(m_category)];
  const CGridColumn& leaf = m_grid->GetColumns().Leaf(column);
  if (m_category == kCatOutbox) return m_outbox->CellValue(row, leaf, args);
  if (m_category <= kCatCopied) {
    // Compared with the table and not with the grid's row count, which may still be the older one.
    if (row >= static_cast<int>(m_session->GetJobs().GetCount())) return false;
    // Text comes first; a column without any is taken for an action column and gets the image of
    // its tag.
    if (FormatRow(m_session->GetJobs(), bindings, row, column, args)) return true;
    args.Image = ActionImage(leaf.Tag);
    return args.Image != GridViewCellValueEventArgs::kNoImage;
  }
  switch (m_category) {
    case kCatPrintPoints: {
      if (FormatRow(m_session->GetTerminals(), bindings, row, column, args)) return true;
      // Reached when the bindings had no text. Only the status column is made up here, from the
      // error level, where 0 and 1 have fixed texts.
      CDataRowRef<CTerminfo> point = m_session->GetTerminals().GetAt(static_cast<size_t>(row));
      if (!point || leaf.Tag != kStatusTag) return false;
      // Offline and normal in the interface's words; any other level is a
      // fault the device names itself, shown in red.
      if (point->MFP.ErrorLevel == 0) {
        args.SetText(GetResourceInstance().String(216).toStdU16String());
      } else if (point->MFP.ErrorLevel == 1) {
        args.SetText(GetResourceInstance().String(217).toStdU16String());
      } else {
        args.SetText(point->MFP.String);
        args.TextColor = QColor(Qt::red);
      }
      return true;
    }
    case kCatPrintPoint: return FormatRow(m_session->GetPrices(), bindings, row, column, args);
    case kCatStatistics: return FormatRow(m_session->GetStatistics(), bindings, row, column, args);
    // What is left are the three flow categories, which share one table.
    default: return FormatRow(m_session->GetFlows(), bindings, row, column, args);
  }
}

// Sends a click to the outbox, the account page or a document action; true means it was handled.
bool CMainFrame::OnGridCellClick(void* sender, GridViewCellMouseEventArgs* args) {
  if (args && m_category == kCatOutbox) {
    const CGridColumns& columns = m_grid->GetColumns();
    if (args->Column < 0 || args->Column >= columns.LeafCount()) return false;
    return m_outbox->OnAction(columns.Leaf(args->Column).Tag, args->Row);
  }
  // The price, statistics, flow and print point lists have nothing to click.
  if (!args || m_category < kCatRoot || m_category > kCatCopied) return false;
  if (m_category == kCatRoot) return m_account->OnCellClick(sender, args);
  const CGridColumns& columns = m_grid->GetColumns();
  if (args->Column < 0 || args->Column >= columns.LeafCount()) return false;
  const int32_t tag = columns.Leaf(args->Column).Tag;
  // The row may have gone from the table since it was painted, and a column whose tag is not one
  // of the four actions is plain data.
  if (args->Row < 0 || args->Row >= static_cast<int>(m_session->GetJobs().GetCount()) || tag < kTagDelete || tag > kTagReprint) {
    return false;
  }
  OnDocumentAction(tag, args->Row);
  return true;
}

void CMainFrame::OnDocumentAction(int32_t tag, int row) {
  CDataRowRef<CJobinfo> job = m_session->GetJobs().GetAt(static_cast<size_t>(row));
  // Empty when the row no longer has a record.
  if (!job) return;
  // View and reprint work on a copy: the list may be reloaded while their
  // progress dialog pumps messages.
  switch (tag) {
    case kTagDelete: m_documents->Delete(job); break;
    case kTagView: m_documents->View(CJobinfo(*job)); break;
    case kTagSave: m_documents->Save(job); break;
    case kTagReprint: m_documents->Reprint(CJobinfo(*job)); break;
    default: break;
  }
}

// Log, tray, tabs, watcher ---------------------------------------------------

void CMainFrame::AddLogEntry(const QString& text) { m_log.AddEntry(text); }

void CMainFrame::LogFailedList(const QString& what, const QString& why) {
  AddLogEntry(QStringLiteral("%1: %2").arg(what, why));
}

int CMainFrame::OnTrayDoubleClick(void*, CEventArgs* args) {
  auto* mouse = dynamic_cast<CNotifyMouseEventArgs*>(args);
  // An event without mouse details also opens the window; the right-button menu below, by
  // contrast, insists on them.
  if (!mouse || mouse->Button == CNotifyIcon::kLeft) ShowFromTray();
  return 0;
}

int CMainFrame::OnTrayMouseUp(void*, CEventArgs* args) {
  auto* mouse = dynamic_cast<CNotifyMouseEventArgs*>(args);
  // popup returns at once, where exec would hold up the tray's event until the menu closes.
  if (mouse && mouse->Button == CNotifyIcon::kRight && m_trayMenu) m_trayMenu->popup(QCursor::pos());
  return 0;
}

int CMainFrame::OnTrayUnavailable(void*, CEventArgs*) {
  // Without a tray the hidden window would be unreachable; notices go to
  // the desktop's notification service instead of balloons.
  m_noTray = true;
  ShowFromTray();
  AddLogEntry(GetResourceInstance().String(250));
  return 0;
}

void CMainFrame::ShowFromTray() {
  if (m_shutDown) return;
  // The saved maximised state, 3 as StoreState writes it, applies to the first showing only; later
  // the window keeps the state it had when hidden.
  if (!m_everShown && (GetSettings().MainFrame.Placement.showCmd == 3)) {
    showMaximized();
  } else {
    show();
  }
  // Removes just the minimised flag, so a maximised window comes back maximised.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Create also places the splitters, but before the window has its real size, so the first
  // showing repeats it.
  if (!m_everShown) {
    m_everShown = true;
    // After the layout has given the panes their sizes.
    QMetaObject::invokeMethod(this, &CMainFrame::ApplySplitterPositions, Qt::QueuedConnection);
  }
}

void CMainFrame::ApplySplitterPositions() {
  const CMainFrameSettings& saved = GetSettings().MainFrame;
  // Proportions first (25 % tree, 60 % grid), then the saved pixels; the
  // handle's own pixels are no pane's.
  auto place = [](QSplitter* splitter, int extent, int savedPos, int share) {
    // Width 1004 with a handle of 4 leaves a room of 1000. A saved position of 300 gives panes of
    // 300 and 700; a saved 1200 does not fit, so the share of 2500 gives 250 and 750.
    const int room = std::max(extent - splitter->handleWidth(), 2);
    const int first = savedPos > 0 && savedPos < room ? savedPos : room * share / 10000;
    splitter->setSizes({first, room - first});
  };
  place(m_vertical, m_vertical->width(), saved.SplitterPos, 2500);
  place(m_horizontal, m_horizontal->height(), saved.HorSplitterPos, 6000);
}

// Takes over the form, adds its page and tab and shows it. The page goes in first, so that
// OnTabChanged finds it when the new tab becomes current.
int CMainFrame::OpenFormTab(const QString& text, std::unique_ptr<QWidget> form) {
  QWidget* page = form.release();
  m_pages->addWidget(page);
  // Noted before the current tab changes, as the way back for OnTabCloseRequested.
  m_tabOpener[page] = m_pages->widget(m_tabs->currentIndex());
  const int index = m_tabs->addTab(text);
  m_tabs->setCurrentIndex(index);
  return index;
}

// Page 0 is the splitter and is skipped.
CJobform* CMainFrame::FindJobForm(uint32_t kind) const {
  for (int i = 1; i < m_pages->count(); ++i) {
    auto* form = qobject_cast<CJobform*>(m_pages->widget(i));
    if (form && form->Kind() == kind) return form;
  }
  return nullptr;
}

// At most one tab per kind of form is kept: an open one is renamed and brought forward, and the
// caller loads the new package into it. Null when no form could be made, which is logged.
CJobform* CMainFrame::OpenJobForm(uint32_t kind, const QString& docname) {
  if (CJobform* form = FindJobForm(kind)) {
    const int index = m_pages->indexOf(form);
    // Closing it returns to the tab the user came from this time.
    QWidget* current = m_pages->widget(m_tabs->currentIndex());
    // A form already in front keeps its opener; otherwise it would be recorded as its own.
    if (current != form) m_tabOpener[form] = current;
    m_tabs->setTabText(index, docname);
    m_tabs->setCurrentIndex(index);
    return form;
  }
  std::unique_ptr<CJobform> form;
  if (kind == CPrintJobform::kDialogId) {
    form = CPrintJobform::Create(GetSettings(), m_pages);
  } else if (kind == CCopyJobform::kDialogId) {
    form = CCopyJobform::Create(GetSettings(), m_pages);
  }
  if (!form) {
    AddLogEntry(QStringLiteral("%1: %2").arg(docname, GetResourceInstance().String(CJobform::kPackageUnreadable)));
    return nullptr;
  }
  form->SetLog([this](const QString& line) { AddLogEntry(line); });
  // Kept before the move, because OpenFormTab takes the ownership and returns only an index.
  CJobform* shown = form.get();
  OpenFormTab(docname, std::move(form));
  return shown;
}

void CMainFrame::OnTabChanged(int index) {
  // Qt reports -1 when no tab is left.
  if (index >= 0 && index < m_pages->count()) m_pages->setCurrentIndex(index);
}

void CMainFrame::OnTabCloseRequested(int index) {
  // Tab 0 stands for the main view and cannot be closed.
  if (index <= 0 || index >= m_pages->count()) return;
  QWidget* page = m_pages->widget(index);
  QPointer<QWidget> opener = m_tabOpener[page];
  m_tabOpener.erase(page);
  // The page leaves the stack before its tab leaves the strip, so an index reported by removeTab
  // already fits the shorter stack.
  m_pages->removeWidget(page);
  // The form goes now, and with it its package file; the tab strip's own
  // signal is not from the page, so nothing of it runs afterwards.
  std::unique_ptr<QWidget> gone(page);
  gone.reset();
  m_tabs->removeTab(index);
  // An opener that is no longer among the pages gives -1, and the first tab is shown instead.
  const int back = opener ? m_pages->indexOf(opener) : -1;
  m_tabs->setCurrentIndex(back >= 0 ? back : 0);
}

// Body of the watcher thread: sleeps until another start of the program signals or the stop event
// is set. The window is only shown through a queued call, as this is not the interface thread.
// Returns 0 when stopped and 1 when waiting failed.
uint32_t CMainFrame::WatchInstance(CThreading* thread) {
  for (;;) {
    const auto result = m_options.instance->Wait(platform::kInfinite, &thread->GetStopEvent());
    if (result == platform::InstanceSocket::Result::kStopped) return 0;
    if (result == platform::InstanceSocket::Result::kFailed) return 1;
    if (result == platform::InstanceSocket::Result::kSignalled) {
      QMetaObject::invokeMethod(this, &CMainFrame::ShowFromTray, Qt::QueuedConnection);
    }
  }
}

// Close, exit, destruction ---------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
  // An ordinary close only hides the window and leaves the session running; m_exit, set by the
  // exit command or an update, makes it final.
  if (!m_exit) {
    event->ignore();
    hide();
    return;
  }
  Shutdown();
  event->accept();
  // The entry ends its loop with this code: the window ended it.
  emit Ended(1);
}

// Copies the window's state into the settings in the form in which Create and CreateToolBar read
// it.
void CMainFrame::StoreState() {
  CMainFrameSettings& saved = GetSettings().MainFrame;
  // A window that was not shown has no real geometry, so the values saved earlier are kept.
  if (m_everShown) {
    const QList<int> vertical = m_vertical->sizes();
    const QList<int> horizontal = m_horizontal->sizes();
    // A pane of size 0 is not stored, which keeps the last useful position.
    if (!vertical.isEmpty() && vertical[0] > 0) saved.SplitterPos = vertical[0];
    if (!horizontal.isEmpty() && horizontal[0] > 0) saved.HorSplitterPos = horizontal[0];
    // The size outside the maximised state, so that leaving that state after a restart gives the
    // earlier size.
    const QRect normal = normalGeometry();
    saved.Placement.rcNormalPosition.left = normal.left();
    saved.Placement.rcNormalPosition.top = normal.top();
    // Left plus width and not QRect::right(), which is one less: 100 and 1024 give 1124, and
    // Create gets 1024 back by subtraction.
    saved.Placement.rcNormalPosition.right = normal.left() + normal.width();
    saved.Placement.rcNormalPosition.bottom = normal.top() + normal.height();
    saved.Placement.showCmd = isMaximized() ? 3 : 1;
  }
  saved.ToolBar.ID = static_cast<int32_t>(kToolBarId);
  saved.ToolBar.Commands.clear();
  for (QAction* action : m_toolBar->actions()) {
    saved.ToolBar.Commands.push_back(action->isSeparator() ? kToolBarSeparator : action->data().toInt());
  }
  // Rebuilt from nothing, so that repeated saving does not pile up bands; the menu bar is band 0
  // and the tool bar band 1.
  saved.ReBar.BandInfo.clear();
  uint32_t index = 0;
  for (auto [id, hidden] : {std::pair{kCommandBarId, menuBar()->isHidden()}, std::pair{kToolBarId, m_toolBar->isHidden()}}) {
    CReBarBand band;
    band.Index = index++;
    band.ID = id;
    band.Style = hidden ? kBandHidden : 0;
    band.cx = id == kToolBarId ? m_toolBar->width() : menuBar()->width();
    saved.ReBar.BandInfo.push_back(band);
  }
  StoreLogColumnState(*m_logList, saved.LogView);
}

// Ends the threads first and then stores the view, the window state and the forms. Both closeEvent
// and the destructor call it; the flag makes the second call return at once.
void CMainFrame::Shutdown() {
  if (m_shutDown) return;
  // Set before the threads end, so queued calls that test it, such as ShowLoadedList and
  // RefreshOutbox, do nothing if they run later.
  m_shutDown = true;
  m_watcher.RequestStop();
  // Waits without limit, so the watcher must not wait for this thread in turn; its queued call to
  // ShowFromTray does not.
  m_watcher.Join(platform::kInfinite);
  // A handler waiting on this thread for a dialog is released first, or the
  // pipe server would wait for it for ever.
  m_prompts->Shutdown();
  m_session->Stop();
  // When Create did not finish, there is no state worth storing.
  if (!m_created) return;
  if (m_category != kCatNone) m_grid->SaveViewState(GetSettings().MainFrame.ViewPersistent.*Categories()[m_category].slot);
  StoreState();
  // The forms store their state and delete their packages now, while the
  // log they report to still exists and before the settings are written.
  const QSignalBlocker quiet(m_tabs);
  // Index 1 is removed until only page 0, the splitter, is left. Each form is destroyed at the end
  // of its round, after its page, opener entry and tab are gone.
  while (m_pages->count() > 1) {
    std::unique_ptr<QWidget> form(m_pages->widget(1));
    m_pages->removeWidget(form.get());
    m_tabOpener.erase(form.get());
    m_tabs->removeTab(1);
  }
}
