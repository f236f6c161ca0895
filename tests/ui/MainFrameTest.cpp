// The main window against the server simulator: logins, the category tree,
// Refresh, a failing print-point list, the lost connection and the
// automatic re-login, view states across a restart, Close, the instance
// watcher, bad lists from the server, the account, document actions, job
// form tabs, options and about box bound into the window, and screenshots.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStatusBar>
#include <QTableView>
#include <QPushButton>
#include <QSpinBox>
#include <QMessageBox>
#include <QToolBar>
#include <QSplitter>
#include <QTabBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "grid/ValueConverters.h"
#include "ui/ResourceConverterTexts.h"
#include "grid/VexaPrintDaemonView.h"
#include "intake/PipeClient.h"
#include "platform/InstanceSocket.h"
#include "protocol/Commands.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "tests/intake/PackageFixture.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/ui/NotificationService.h"
#include "tests/platform/TestAccount.h"
#include "tests/ui/ModalHelper.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AccountView.h"
#include "ui/CopyJobform.h"
#include "ui/MainFrame.h"
#include "ui/OptionsSheet.h"
#include "ui/PrintJobform.h"
#include "ui/MessagePumpHook.h"

namespace {

// Counts the names given out in this process; with the process id in the name as well, test
// programs running at the same time do not collide.
std::atomic<int> g_serial{0};

std::string UniqueName(const char* what) {
  return std::string("vexa-mf-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
}

// Lets queued calls and timers run until the condition holds.
template <class F>
bool PumpUntil(F&& done, int limitMs = 15000) {
  // qWaitFor runs the event loop between its checks and returns false once the limit has passed,
  // so callers wrap the call in ASSERT_TRUE or EXPECT_TRUE. A plain sleep would hold up the very
  // queued calls being waited for.
  return QTest::qWaitFor(std::forward<F>(done), limitMs);
}

// Counts the requests with this code that the simulator has written to its journal. The code must
// end the line or be followed by something other than a digit: otherwise a search for 102 would
// also count code=1029.
size_t Commands(const CServerProcess& server, uint32_t code) {
  const std::string key = " code=" + std::to_string(code);
  size_t n = 0;
  for (const std::string& line : server.Journal("recv")) {
    const size_t at = line.find(key);
    if (at != std::string::npos && (at + key.size() == line.size() || !std::isdigit(line[at + key.size()]))) ++n;
  }
  return n;
}

// Expected texts come from the selected string table by number, so the tests compare with what the
// window itself would load.
QString Str(uint32_t id) { return GetResourceInstance().String(id); }

// Lists arrive from the session's worker: selects item and waits for its rows.
void ShowList(CMainFrame& frame, QTreeWidgetItem* item) {
  // Qt signals a change only when the current item really changes. Calling this for the item
  // already selected starts no new load and just waits for one that may be running.
  frame.GetTree()->setCurrentItem(item);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.IsListLoading(); }, 15000));
}

// Gives the direct children only, in tree order; grandchildren need a call of their own.
QStringList Texts(const QTreeWidgetItem* parent) {
  QStringList texts;
  for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
  return texts;
}

// Asks the frame for the cell's content directly, without painting. An empty result can mean
// either a refused cell or one with no text.
QString CellText(CMainFrame& frame, int row, int column) {
  GridViewCellValueEventArgs args;
  args.Row = row;
  args.Column = column;
  if (!frame.CellValue(row, column, args)) return {};
  return QString::fromStdU16String(args.Text);
}

// Finds a column by its header so that a test does not depend on the column order. The result is
// -1 when no header matches.
int ColumnOf(const CMainFrame& frame, const char16_t* header) {
  const CGridColumns& columns = frame.GetGrid()->GetColumns();
  for (int i = 0; i < columns.LeafCount(); ++i) {
    if (columns.Leaf(i).HeaderText == header) return i;
  }
  return -1;
}

// Logged out, the tree holds the upload list alone: it needs no server.
bool OnlyTheUploadList(const QTreeWidget* tree) {
  // Both the number of items and the text are checked, because a logged-in tree has a single
  // top-level item too: the root with its groups.
  return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 0 &&
         tree->topLevelItem(0)->text(0) == Str(300);
}

// Searches all levels for the exact text and takes the first match. Null means no such item, which
// a test should check before it reads from the item.
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Runs a real main window against a simulator process. The settings are process-wide, so SetUp
// puts the parts used here back to defaults before each test. A test then starts its server,
// passes the port on with UseServer, and calls MakeFrame, which reads the settings; anything a
// frame should start with has to be set before that. The frame belongs to the fixture, so it
// outlives a server local to the test body.
class MainFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As in the program: the window lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    // Resources and converters are chosen once for the suite, before any window is created from
    // them.
    SelectBuiltinResources();
    RegisterValueConverters(ResourceConverterTexts());
    InstallInterfaceMessagePump();
  }
  void SetUp() override {
    char pattern[] = "/tmp/vexa-mainframe-XXXXXX";
    m_scratch = mkdtemp(pattern);
    // Only the sections named here are reset. A test that changes another one, such as UI, has to
    // put it back itself.
    CSettings& settings = GetSettings();
    settings.MainFrame = CMainFrameSettings();
    settings.Account = CAccountSettings();
    settings.Network = CNetworkSettings();
    // The simulator runs on this machine; its port differs per run and comes from UseServer.
    settings.Network.Ip = u"127.0.0.1";
    settings.Network.Timeout = 2000;
    settings.LogView = CLogViewSettings();
  }
  void TearDown() override {
    // The frame goes first: it still owns forms with package files, and a pipe and folders set up
    // from m_scratch.
    m_frame.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_scratch, ignored);
  }

  void UseServer(const CServerProcess& server) { GetSettings().Network.Port = server.Port(); }
  // Puts the account into the settings, where the automatic login looks for it. LoginAs instead
  // hands a record straight to the window.
  static void UseAccount(const char16_t* id, const char16_t* password, int type = 4) {
    CAccountSettings& account = GetSettings().Account;
    account.ID = id;
    account.Password = password;
    account.AccType = type;
  }

  // Makes the window with a fresh pipe name and all its folders in the scratch directory. The
  // assignment to m_frame builds the new window before the old one is destroyed, so a test that
  // restarts the window resets m_frame first.
  CMainFrame& MakeFrame(platform::InstanceSocket* instance = nullptr) {
    CMainFrame::Options options;
    m_pipe = UniqueName("pipe");
    // The window takes the Windows form of the pipe name, while m_pipe keeps the bare name that
    // CPipeClient takes.
    options.pipeName = u"\\\\.\\pipe\\" + QString::fromStdString(m_pipe).toStdU16String();
    options.packageFolder = m_scratch;
    options.outbox.folder = m_scratch + "/outbox";
    options.updateFolder = m_scratch;
    options.outbox.folder = m_scratch + "/outbox";
    options.instance = instance;
    // Answers for the desktop, so the tests run the same with and without a system tray.
    options.trayAvailable = [] { return true; };
    m_frame = std::make_unique<CMainFrame>(options);
    EXPECT_TRUE(m_frame->Create());
    // Short delays let the tests of the automatic re-login finish well within their waiting limit.
    m_frame->GetClient().SetRetryDelays(50, 200);
    return *m_frame;
  }

  // Logs in without the dialog and returns whether the login succeeded. Type 4 is the user name;
  // the other numbers follow the order of the login dialog's list, so 0 is the ID and 2 the card
  // number.
  bool LoginAs(const char16_t* id, const char16_t* password, int type = 4) {
    CAccountSettings account;
    account.ID = id;
    account.Password = password;
    account.AccType = type;
    return m_frame->LoginWith(account);
  }

  std::string m_scratch;
  std::string m_pipe;
  std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(MainFrameTest, ManualLoginSucceedsOrShowsTheRefusal) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  // The first three cases are one account reached by user name, card number and ID, which is why
  // the balloon names zhangwei in each of them. The other three are refused for different reasons,
  // each with its own text.
  struct Case {
    const char16_t* id;
    const char16_t* password;
    int type;
    bool ok;
    uint32_t shown;  // string shown as the balloon (window hidden)
  } cases[] = {
      {u"zhangwei", u"secret", 4, true, 141},
      {u"C0012", u"secret", 2, true, 141},
      {u"12", u"secret", 0, true, 141},
      {u"zhangwei", u"wrong", 4, false, 179},
      {u"nobody-here", u"secret", 4, false, 180},
      {u"lina", u"secret", 4, false, 178},
  };
  CMainFrame& frame = MakeFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.id).toStdString());
    EXPECT_EQ(LoginAs(c.id, c.password, c.type), c.ok);
    EXPECT_EQ(frame.IsLoggedIn(), c.ok);
    EXPECT_EQ(frame.GetClient().IsConnected(), c.ok);
    const QString shown = frame.GetTray().GetShownText();
    if (c.ok) {
      // The placeholder takes the user name the server returned, not what was typed: the login
      // with C0012 also shows zhangwei.
      EXPECT_EQ(shown, Str(141).replace("%s", "zhangwei"));
      EXPECT_EQ(frame.GetEventLog().Entries().back().text, shown);
    } else {
      EXPECT_EQ(shown, Str(c.shown));
      // The log wraps the reason in a sentence of its own, string 322, while the balloon shows the
      // reason alone.
      EXPECT_EQ(frame.GetEventLog().Entries().back().text, Str(322).replace("%s", Str(c.shown)));
    }
    // One frame serves all the cases, so each has to end logged out. After a refusal this runs
    // with no session and must do no harm.
    frame.Logout();
    EXPECT_FALSE(frame.GetClient().IsConnected());
  }
}

TEST_F(MainFrameTest, LoginCommandTakesTheDialogsAccountIntoTheSettings) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  for (bool cancel : {true, false}) {
    // The answer is armed before the command, because the command shows a modal dialog and does
    // not return until that dialog is closed.
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      if (cancel) return dialog->reject();
      // Index 4 is the user name, the last entry of the type list.
      dialog->findChild<QComboBox*>("id1016")->setCurrentIndex(4);
      dialog->findChild<QLineEdit*>("id1004")->setText("zhangwei");
      dialog->findChild<QLineEdit*>("id1005")->setText("secret");
      dialog->findChild<QCheckBox*>("id1001")->setChecked(true);
      dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    frame.OnCommand(commands::kLogin);
    EXPECT_EQ(frame.IsLoggedIn(), !cancel);
  }
  const CAccountSettings& account = GetSettings().Account;
  EXPECT_EQ(account.ID, u"zhangwei");
  EXPECT_EQ(account.Password, u"secret");
  EXPECT_EQ(account.AccType, 4);
  EXPECT_EQ(account.AutoLogin, 1);
  // One root item alone would also fit the logged-out tree; together with IsLoggedIn above it
  // stands for the account's root.
  EXPECT_EQ(frame.GetTree()->topLevelItemCount(), 1);
}

TEST_F(MainFrameTest, UnreachableServerShowsOneMessageAndStaysLoggedOut) {
  uint16_t port = 0;
  {
    // Starting a server and letting it go yields a port that was free a moment ago and on which
    // nothing listens any more.
    CServerProcess gone;
    ASSERT_TRUE(gone.Start());
    port = gone.Port();
  }
  GetSettings().Network.Port = port;
  CMainFrame& frame = MakeFrame();
  int dialogs = 0;
  QString text;
  // The message box is modal and holds up LoginAs until it is accepted, so its handler must be in
  // place first. The count shows that the failure is reported once and not again for each attempt.
  WhenModal([&](QWidget* modal) {
    ++dialogs;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      text = box->text();
      box->accept();
    }
  });
  EXPECT_FALSE(LoginAs(u"zhangwei", u"secret"));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(text, Str(133));
  EXPECT_FALSE(frame.GetClient().IsConnected());
  EXPECT_TRUE(OnlyTheUploadList(frame.GetTree()));
}

TEST_F(MainFrameTest, TreeAfterLoginHasTheCategoriesInOrderAndThePrintPoints) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  QTreeWidget* tree = frame.GetTree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), Str(139));
  // Three groups stand under the root: the documents, the print points and the records. Their
  // order is part of what is checked, since Texts keeps the tree's order.
  EXPECT_EQ(Texts(root), (QStringList{Str(140), Str(189), Str(207)}));
  EXPECT_EQ(Texts(root->child(0)), (QStringList{Str(146), Str(145), Str(148), Str(147), Str(300)}));
  EXPECT_EQ(Texts(root->child(1)), (QStringList{"一楼打印点", "二楼打印点", "三楼打印点"}));
  // An item carries its category in Qt::UserRole and, for a print point, the server's ID in the
  // role after it. The second print point has the ID 2.
  EXPECT_EQ(root->child(1)->child(1)->data(0, Qt::UserRole).toInt(), kCatPrintPoint);
  EXPECT_EQ(root->child(1)->child(1)->data(0, Qt::UserRole + 1).toInt(), 2);
  EXPECT_EQ(Texts(root->child(2)), (QStringList{Str(208), Str(209), Str(210)}));
  for (QTreeWidgetItem* group : {root, root->child(0), root->child(1), root->child(2)}) EXPECT_TRUE(group->isExpanded());
  // The root is selected and shows the account.
  EXPECT_EQ(tree->currentItem(), root);
  EXPECT_EQ(frame.GetCurrentCategory(), kCatRoot);
  // The account is shown as rows of name and value, so the 17 rows describe one user and are not
  // 17 records.
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 17);
  EXPECT_EQ(CellText(frame, 0, 0), Str(144));
  EXPECT_EQ(CellText(frame, 0, 1), "zhangwei");
  EXPECT_EQ(CellText(frame, 8, 1), "125.50");
  // Categories in their own tables: the print point's prices.
  ShowList(frame, root->child(1)->child(0));
  // A single print point lists its prices, two rows here, while the group above it lists the three
  // points themselves.
  EXPECT_EQ(frame.GetCurrentCategory(), kCatPrintPoint);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 2);
  ShowList(frame, root->child(1));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 3);
}

TEST_F(MainFrameTest, RefreshReloadsOnlyTheDocumentCategories) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  QTreeWidget* tree = frame.GetTree();
  // A category either asks the server again on Refresh or is left as it is. The expected cost is
  // therefore one request or none, for each item of the tree that is tried.
  struct Case {
    QString item;
    bool reloads;
  } cases[] = {
      {Str(139), false}, {Str(140), true}, {Str(146), true},  {Str(145), true},     {Str(148), true},
      {Str(147), true},  {Str(189), false}, {"一楼打印点", false}, {Str(207), false}, {Str(208), false},
      {Str(209), false}, {Str(210), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.toStdString());
    QTreeWidgetItem* item = FindItem(tree, c.item);
    ASSERT_NE(item, nullptr);
    ShowList(frame, item);
    // Taken only after ShowList has waited for the first load; otherwise that load's request would
    // be counted as the refresh.
    const size_t before = server.Journal("recv").size();
    frame.OnCommand(commands::kRefresh);
    // Where nothing is reloaded this holds at once, and the two journal sizes must then be equal.
    ASSERT_TRUE(PumpUntil([&] { return !frame.IsListLoading(); }));
    const size_t after = server.Journal("recv").size();
    EXPECT_EQ(after - before, c.reloads ? 1u : 0u);
  }
  // The waiting documents of the fixture: one row.
  ShowList(frame, FindItem(tree, Str(146)));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);
  EXPECT_EQ(CellText(frame, 0, 0), "季度报告.pdf");
}

TEST_F(MainFrameTest, FailedPrintPointListLeavesTheGroupChildless) {
  // The simulator receives the print-point query but never answers it, so the window has to run
  // into its timeout. The shorter timeout below keeps the test quick.
  CServerProcess server({"--silent", std::to_string(command::kQueryTerminals)});
  ASSERT_TRUE(server.Start());
  UseServer(server);
  GetSettings().Network.Timeout = 300;
  CMainFrame& frame = MakeFrame();
  // A missing list must not fail the login as a whole: the account is in, only the group stays
  // empty.
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  QTreeWidgetItem* points = FindItem(frame.GetTree(), Str(189));
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->childCount(), 0);
  EXPECT_TRUE(frame.GetEventLog().Entries().size() >= 2);
  bool logged = false;
  for (const CLogEntry& entry : frame.GetEventLog().Entries()) {
    // Only the entries that begin with the group's name concern this list; the login has logged a
    // line of its own.
    if (!entry.text.startsWith(Str(189))) continue;
    logged = true;
    // The cause is the unanswered request, not the server's internal error.
    EXPECT_EQ(entry.text, Str(189) + ": " + Str(133));
  }
  EXPECT_TRUE(logged);
  // Selecting it again fails quietly: an empty grid, one more log line.
  const size_t lines = frame.GetEventLog().Entries().size();
  ShowList(frame, points);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 0);
  // Exactly one more line: the repeated failure is logged again, but it neither opens a message
  // box nor keeps old rows.
  EXPECT_EQ(frame.GetEventLog().Entries().size(), lines + 1);
}

TEST_F(MainFrameTest, LostConnectionClearsTheTreeAndTheRestartedServerLogsInAgain) {
  auto server = std::make_unique<CServerProcess>();
  ASSERT_TRUE(server->Start());
  // Kept because the second server must listen on the same port, the only one the window knows.
  const uint16_t port = server->Port();
  UseServer(*server);
  UseAccount(u"zhangwei", u"secret");
  GetSettings().Account.AutoLogin = 1;
  CMainFrame& frame = MakeFrame();
  // No login is called here. With AutoLogin set, the frame logs in by itself once the event loop
  // runs.
  ASSERT_TRUE(PumpUntil([&] { return frame.IsLoggedIn() && frame.GetTree()->topLevelItemCount() == 1; }));
  ShowList(frame, FindItem(frame.GetTree(), Str(146)));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);

  // Ending the process cuts the connection under a list that is being shown, so rows, job table
  // and tree all have to be cleared.
  server.reset();
  ASSERT_TRUE(PumpUntil([&] { return OnlyTheUploadList(frame.GetTree()); }));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 0);
  EXPECT_EQ(frame.GetJobs().GetCount(), 0u);
  EXPECT_EQ(frame.GetEventLog().Entries().back().text, Str(142));
  EXPECT_EQ(frame.GetTray().GetShownText(), Str(142));
  EXPECT_FALSE(frame.IsLoggedIn());

  // Started on the old port, it is found by the window's own reconnecting; the test does nothing
  // further to log in.
  CServerProcess again({}, {}, port);
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(PumpUntil([&] { return frame.IsLoggedIn() && frame.GetTree()->topLevelItemCount() == 1; }));
  EXPECT_EQ(frame.GetEventLog().Entries().back().text, Str(141).replace("%s", "zhangwei"));
  EXPECT_GE(Commands(again, command::kLogin), 1u);
}

TEST_F(MainFrameTest, FailedAutomaticLoginIsSilentAndStopsReconnecting) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  UseAccount(u"zhangwei", u"wrong");
  GetSettings().Account.AutoLogin = 1;
  CMainFrame& frame = MakeFrame();
  // Only the reconnect thread logs in again: once it has stopped, no other
  // attempt can come.
  ASSERT_TRUE(PumpUntil([&] {
    // All three have to hold together. Waiting for the login request alone would stop while the
    // refusal is still on its way, and a second attempt could follow unnoticed.
    return Commands(server, command::kLogin) >= 1 && !frame.GetClient().IsConnected() &&
           !frame.GetClient().IsReconnecting();
  }));
  EXPECT_EQ(Commands(server, command::kLogin), 1u);
  // A manual login with the same wrong password shows a balloon; the automatic one must not
  // disturb the user.
  EXPECT_EQ(frame.GetTray().GetBalloonCount(), 0) << frame.GetTray().GetShownText().toStdString();
  EXPECT_TRUE(OnlyTheUploadList(frame.GetTree()));
  // Silent, yet logged.
  const QString refused = Str(322).replace("%s", Str(179));
  // The entry may reach the log after the client has stopped, so it gets a wait of its own.
  ASSERT_TRUE(PumpUntil([&] { return !frame.GetEventLog().IsEmpty(); }));
  EXPECT_EQ(frame.GetEventLog().Entries().back().text, refused);
}

TEST_F(MainFrameTest, EachCategoryKeepsItsOwnViewStateAcrossARestart) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  const QString categories[] = {Str(208), Str(209), Str(210), Str(146)};
  // Four different widths, so a state stored under the wrong category shows up as a wrong number.
  // Three of the categories belong to the same group of the tree, where a mix-up is most likely.
  const int widths[] = {111, 122, 133, 144};
  {
    CMainFrame& frame = MakeFrame();
    ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
    for (int i = 0; i < 4; ++i) {
      ShowList(frame, FindItem(frame.GetTree(), categories[i]));
      // Changes the first column's width by way of the saved state, which is the same structure
      // that the settings keep.
      CViewState state;
      frame.GetGrid()->SaveViewState(state);
      ASSERT_FALSE(state.Columns.empty());
      state.Columns[0].Width = widths[i];
      frame.GetGrid()->ApplyViewState(state);
    }
    // Destroying the window writes the view states into the settings; they have to be there before
    // Save below.
    m_frame.reset();
  }
  // The file holds what the next run reads.
  const std::filesystem::path file = std::filesystem::path(m_scratch) / "settings.config";
  ASSERT_TRUE(GetSettings().Save(file));
  // The values in memory are cleared first, so the widths found later can only have come from the
  // file.
  GetSettings().MainFrame = CMainFrameSettings();
  ASSERT_TRUE(GetSettings().Load(file));
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(categories[i].toStdString());
    ShowList(frame, FindItem(frame.GetTree(), categories[i]));
    EXPECT_EQ(frame.GetGrid()->GetColumns().Leaf(0).Width, widths[i]);
  }
}

TEST_F(MainFrameTest, CloseHidesAndThePipeServerKeepsAnswering) {
  // No server is started: the pipe has to work without a login.
  CMainFrame& frame = MakeFrame();
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // With a tray, closing only hides the window. No exit has been asked for, and the pipe server
  // still answers the request below.
  frame.close();
  EXPECT_FALSE(frame.isVisible());
  EXPECT_FALSE(frame.IsExitRequested());
  EXPECT_TRUE(frame.GetTray().IsVisible());
  CPipeClient client(m_pipe, geteuid());
  pipe_protocol::Devmode devmode{};
  EXPECT_TRUE(client.SendResetDevMode(devmode));
  // The tray's double click brings it back.
  frame.GetTray().HandleTrayMessage(CNotifyIcon::TrayCode::kDoubleClick);
  EXPECT_TRUE(frame.isVisible());
}

TEST_F(MainFrameTest, TakenPipeIsReportedInTheLogAndTheTray) {
  CMainFrame& first = MakeFrame();
  CMainFrame::Options options;
  // The second window gets the name the first already listens on, so its pipe server cannot start
  // while the window itself still can.
  options.pipeName = u"\\\\.\\pipe\\" + QString::fromStdString(m_pipe).toStdU16String();
  options.packageFolder = m_scratch;
  options.outbox.folder = m_scratch + "/outbox";
  options.trayAvailable = [] { return true; };
  CMainFrame second(options);
  ASSERT_TRUE(second.Create());
  // The failure is reported from the event loop and not by Create, which has already returned
  // true.
  ASSERT_TRUE(PumpUntil([&] { return !second.GetEventLog().IsEmpty(); }));
  EXPECT_FALSE(second.GetEventLog().Entries().front().text.isEmpty());
  EXPECT_EQ(second.GetTray().GetShownText(), second.GetEventLog().Entries().front().text);
  EXPECT_TRUE(first.GetEventLog().IsEmpty());
}

TEST_F(MainFrameTest, ExitAsksAndOnlyYesEndsTheWindow) {
  CMainFrame& frame = MakeFrame();
  frame.show();
  // No comes first, because the answer Yes starts the end of the window and nothing could be asked
  // after it.
  for (bool yes : {false, true}) {
    QString asked;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      asked = box->text();
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    frame.OnCommand(commands::kExit);
    EXPECT_EQ(asked, Str(137));
    EXPECT_EQ(frame.IsExitRequested(), yes);
  }
  // Created after the command has returned and still in time: Ended is emitted later, from the
  // event loop.
  QSignalSpy ended(&frame, &CMainFrame::Ended);
  ASSERT_TRUE(PumpUntil([&] { return !ended.isEmpty(); }, 5000));
  EXPECT_EQ(ended.front().front().toInt(), 1);
  EXPECT_FALSE(frame.isVisible());
  // The window's state went into the settings.
  EXPECT_GT(GetSettings().MainFrame.SplitterPos, 0);
  EXPECT_FALSE(GetSettings().MainFrame.ToolBar.Commands.empty());
}

TEST_F(MainFrameTest, SavedSplitterPositionsAreApplied) {
  // Set before MakeFrame, since the window reads its splitter positions from the settings.
  GetSettings().MainFrame.SplitterPos = 321;
  GetSettings().MainFrame.HorSplitterPos = 234;
  CMainFrame& frame = MakeFrame();
  frame.resize(1200, 800);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // The sizes follow only after the layout has run, possibly a few events after the window is
  // exposed. The checks below then report the actual numbers if the wait fails.
  EXPECT_TRUE(PumpUntil([&] { return frame.GetVerticalSplitter()->sizes()[0] == 321; }, 2000));
  EXPECT_EQ(frame.GetVerticalSplitter()->sizes()[0], 321);
  EXPECT_EQ(frame.GetHorizontalSplitter()->sizes()[0], 234);
}

TEST_F(MainFrameTest, UnsavedSplittersSplitAQuarterAndSixTenths) {
  CMainFrame& frame = MakeFrame();
  frame.resize(1200, 800);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // Before the first layout a splitter can report zero sizes, and the percentages below would then
  // divide by zero.
  const auto laidOut = [](const QSplitter* splitter) {
    const QList<int> sizes = splitter->sizes();
    return sizes.size() == 2 && sizes[0] > 0 && sizes[1] > 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return laidOut(frame.GetVerticalSplitter()) && laidOut(frame.GetHorizontalSplitter()); }));
  const QList<int> v = frame.GetVerticalSplitter()->sizes();
  const QList<int> h = frame.GetHorizontalSplitter()->sizes();
  // The share is taken from the sum of the two panes, which leaves the handle out. Sizes of 300
  // and 895 give 25.1, within the 1.5 allowed.
  EXPECT_NEAR(v[0] * 100.0 / (v[0] + v[1]), 25.0, 1.5);
  EXPECT_NEAR(h[0] * 100.0 / (h[0] + h[1]), 60.0, 1.5);
}

TEST_F(MainFrameTest, CommandsAreEnabledByTheSessionAndTheLog) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  // A command can have several actions, in menus and in the tool bar. The first stands for them
  // all here.
  auto enabled = [&](int id) { return frame.Actions(id).front()->isEnabled(); };
  frame.UpdateCommands();
  EXPECT_TRUE(enabled(commands::kLogin));
  EXPECT_FALSE(enabled(commands::kLogout));
  EXPECT_FALSE(enabled(commands::kClearHistory));
  // Their dialogs need no session.
  EXPECT_TRUE(enabled(commands::kOptions));
  EXPECT_TRUE(enabled(commands::kAbout));
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  frame.UpdateCommands();
  EXPECT_FALSE(enabled(commands::kLogin));
  EXPECT_TRUE(enabled(commands::kLogout));
  EXPECT_TRUE(enabled(commands::kClearHistory));
  frame.OnCommand(commands::kClearHistory);
  EXPECT_TRUE(frame.GetEventLog().IsEmpty());
  // There is no UpdateCommands call before this check: running the command has to bring the state
  // up to date by itself.
  EXPECT_FALSE(enabled(commands::kClearHistory));
  // Every command of menu 128 and the tool bar reaches one action at least.
  for (int id : {commands::kLogin, commands::kLogout, commands::kRefresh, commands::kOptions, commands::kExit,
                 commands::kToolBar, commands::kStatusBar, commands::kCategoryPane, commands::kCheckUpdate,
                 commands::kAbout, commands::kClearHistory, commands::kGridFont}) {
    EXPECT_FALSE(frame.Actions(id).empty()) << id;
  }
  // The tool bar in order, two buttons with their text.
  QStringList order;
  // Each button's action carries its command number as data, so the tool bar is compared as a list
  // of numbers with a bar for each separator.
  for (QAction* action : frame.GetToolBar()->actions()) {
    order << (action->isSeparator() ? QString("|") : QString::number(action->data().toInt()));
  }
  EXPECT_EQ(order, (QStringList{"32776", "32778", "|", "59395", "|", "32779", "|", "57635", "57634", "57637", "|",
                                "57664"}));
  frame.OnCommand(commands::kCategoryPane);
  frame.UpdateCommands();
  EXPECT_FALSE(frame.Actions(commands::kCategoryPane).front()->isChecked());
}

TEST_F(MainFrameTest, TabStripKeepsItsFirstTabAndReturnsToTheOpener) {
  CMainFrame& frame = MakeFrame();
  QTabBar* tabs = frame.GetTabBar();
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), Str(128));
  // No close button on the first tab. Closing it through the signal is refused as well, as the end
  // of this test shows.
  EXPECT_EQ(tabs->tabButton(0, QTabBar::RightSide), nullptr);
  const int first = frame.OpenFormTab("A", std::make_unique<QWidget>());
  const int second = frame.OpenFormTab("B", std::make_unique<QWidget>());
  EXPECT_EQ(tabs->currentIndex(), second);
  // QTabBar only asks for a tab to be closed and removes nothing itself, so sending the signal
  // exercises the window's own handling.
  emit tabs->tabCloseRequested(second);
  EXPECT_EQ(tabs->count(), 2);
  // B was opened while A was current, so closing B goes back to A and not to the first tab.
  EXPECT_EQ(tabs->currentIndex(), first);
  emit tabs->tabCloseRequested(0);
  EXPECT_EQ(tabs->count(), 2);
}

// Signals the instance from a child running as uid; the child's exit code
// says whether the signal was sent.
int SignalAs(uid_t uid, const std::string& name, uid_t owner) {
  // A child process does it, because a process that has given up root with setuid cannot take it
  // back. User 0 means no change of user.
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && setuid(uid) != 0) _exit(3);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // program. The codes are 0 for sent, 1 for not sent and 3 for a failed change of user.
    _exit(platform::InstanceSocket::Signal(name, owner) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that was ended by a signal, so it cannot be taken for one of the codes
  // above.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MainFrameTest, InstanceSignalShowsTheWindowButNotFromAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  CTestAccount other("frame");
  ASSERT_TRUE(other.IsMade());
  const std::string name = UniqueName("instance");
  platform::InstanceSocket instance = platform::InstanceSocket::Create(name, geteuid());
  ASSERT_TRUE(instance.IsOpen());
  CMainFrame& frame = MakeFrame(&instance);
  ASSERT_FALSE(frame.isVisible());
  // Another user's signal is refused: the window stays hidden.
  SignalAs(other.Uid(), name, geteuid());
  // Nothing is expected to happen, so there is no condition to wait for, only a fixed time in
  // which a wrongly accepted signal would show.
  QTest::qWait(300);
  EXPECT_FALSE(frame.isVisible());
  // The test runs as root here, so user 0 is the owner of the socket.
  ASSERT_EQ(SignalAs(0, name, geteuid()), 0);
  EXPECT_TRUE(PumpUntil([&] { return frame.isVisible(); }));
  m_frame.reset();  // its watcher waits on the socket
}

// Lists from the server as they may arrive: texts longer than a cell holds,
// values no converter knows, a category without rows.
constexpr char kBadFixture[] = R"(<?xml version="1.0" encoding="utf-8" ?>
<ServerFixture>
  <Users><User><User><UserID>12</UserID><Username>zhangwei</Username><FaretypeID>1</FaretypeID>
    <Balance>-2147483648</Balance></User><Password>secret</Password></User></Users>
  <GlobalOptions><LocalAuthen>0</LocalAuthen></GlobalOptions>
  <Terminals><Terminal><TermID>-7</TermID><Name>LONGNAME</Name><Capabilities>-1</Capabilities>
    <MFP><ErrorLevel>99</ErrorLevel><String>LONGNAME</String></MFP></Terminal></Terminals>
  <Jobs><Job><Job><JobID>1</JobID><UserID>12</UserID><Docname>LONGNAME</Docname><Doctype>1</Doctype>
    <Color>77</Color><Duplex>-3</Duplex><TotalPages>-1</TotalPages><Copies>2147483647</Copies></Job></Job></Jobs>
</ServerFixture>
)";

TEST_F(MainFrameTest, BadListsShowWhatArrivedWithoutCrashing) {
  std::string fixture = kBadFixture;
  const std::string longName(20000, 'x');
  // Replaces each of the three LONGNAME marks, 8 characters long. The loop ends because the new
  // text is made of x alone and brings in no new mark.
  for (size_t at; (at = fixture.find("LONGNAME")) != std::string::npos;) fixture.replace(at, 8, longName);
  CServerProcess server({}, fixture);
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  frame.resize(1000, 700);
  frame.show();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  QTreeWidget* tree = frame.GetTree();
  QTreeWidgetItem* point = FindItem(tree, QString::fromStdString(longName));
  ASSERT_NE(point, nullptr);
  // A negative ID is kept as it arrived and still identifies the item.
  EXPECT_EQ(point->data(0, Qt::UserRole + 1).toInt(), -7);

  ShowList(frame, FindItem(tree, Str(146)));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  // A cell holds at most 4095 characters of what arrived.
  EXPECT_EQ(CellText(frame, 0, 0), QString(4095, 'x'));
  const int copies = ColumnOf(frame, u"份数");
  ASSERT_GE(copies, 0);
  // The largest 32-bit number passes through unchanged, with no overflow on the way to the cell.
  EXPECT_EQ(CellText(frame, 0, copies), "2147483647");
  // The results are not looked at. Asking for every column sends the unknown colour, duplex and
  // page values through their converters, which must cope with them.
  for (int column = 0; column < frame.GetGrid()->GetColumns().LeafCount(); ++column) CellText(frame, 0, column);
  // Grabbing paints the widget, so the long text and odd values also go through the drawing code.
  frame.GetGrid()->grab();

  // An empty list: no rows, nothing else.
  for (const QString& empty : {Str(145), Str(147), Str(208), Str(207)}) {
    ShowList(frame, FindItem(tree, empty));
    EXPECT_EQ(frame.GetGrid()->GetRowCount(), 0) << empty.toStdString();
  }
  ShowList(frame, FindItem(tree, Str(189)));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  const int status = ColumnOf(frame, u"状态");
  // An error level of 99 still shows the device's own text, cut to the same length as any other
  // cell.
  EXPECT_EQ(CellText(frame, 0, status).size(), 4095);
  frame.GetGrid()->grab();
  ShowList(frame, tree->topLevelItem(0));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 17);
  frame.GetGrid()->grab();
  // The password row has no link when the server allows no change.
  GridViewCellValueEventArgs link;
  // The fixture sets LocalAuthen to 0, so this cell is marked as having no content where an edit
  // link would otherwise be.
  ASSERT_TRUE(frame.CellValue(13, 2, link));
  EXPECT_NE(link.State & GridViewCellValueEventArgs::kNoContent, 0u);
}

TEST_F(MainFrameTest, Screenshot) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  // Columns as a user would have widened them.
  CLogColumnState& log = GetSettings().MainFrame.LogView;
  log.Columns.resize(2);
  log.Columns[0].Width = 150;
  log.Columns[1].Order = 1;
  log.Columns[1].Width = 500;
  CViewState& jobs = GetSettings().MainFrame.ViewPersistent.Docunprint;
  // The 11 states match the 11 widths below, which the loop reads by the same index.
  jobs.Columns.assign(11, CColumnState{});
  const int widths[] = {120, 125, 50, 40, 40, 40, 65, 70, 70, 45, 45};
  for (size_t i = 0; i < jobs.Columns.size(); ++i) {
    jobs.Columns[i].Width = widths[i];
    jobs.Columns[i].Visible = 1;
  }
  CMainFrame& frame = MakeFrame();
  frame.resize(1100, 640);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  ShowList(frame, FindItem(frame.GetTree(), Str(146)));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  QApplication::processEvents();  // the layouts and updates still posted
  EXPECT_TRUE(frame.grab().save(QDir(VEXA_SCREENSHOT_DIR).filePath("main-window.png")));
}

// The simulator's jobs with packages of their own: 1001 waiting (2 pages),
// 1002 printed (3 pages), 1004 copied (1 page); the account may change its
// password locally.
class MainFrameActionsTest : public MainFrameTest {
 protected:
  // Switches LocalAuthen on in the fixture text so that the account may change its password. The
  // server is only set up here; SetUp starts it after the packages have been put in its directory.
  MainFrameActionsTest()
      : server({}, EditedFixture({{"<GlobalOptions>", "<GlobalOptions><LocalAuthen>1</LocalAuthen>"}})) {}
  void SetUp() override {
    // The base class comes first: it resets the network settings, into which UseServer below
    // writes the port.
    MainFrameTest::SetUp();
    GetSettings().PrintJobform = CPrintJobformSettings();
    AddPackage("job-1001.zip", u"季度报告.pdf", 2);
    AddPackage("job-1002.zip", u"课程表.docx", 3);
    AddPackage("job-1004.zip", u"复印", 1);
    ASSERT_TRUE(server.Start());
    UseServer(server);
  }
  // Writes a package into the server's directory, replacing one of the same name. Without a page
  // function the pages are 40 high and 30, 40, 50 wide, so a test can tell from the image's width
  // which page is shown.
  void AddPackage(const std::string& name, const std::u16string& doc, int pages,
                  const std::function<std::string(int)>& page = {}) {
    CTestPackage package;
    package.Add("Metadata.xml", TicketXml(MakeTicket(doc, pages)));
    for (int i = 0; i < pages; ++i) {
      // PAGE0000.PNG takes 12 characters, so the buffer has room to spare.
      char member[32];
      std::snprintf(member, sizeof(member), "PAGE%04d.PNG", i);
      package.Add(member, page ? page(i) : MakePng(30 + 10 * i, 40));
    }
    ASSERT_TRUE(package.Write((server.Dir() / name).string()));
  }
  // A shown, logged-in frame, large enough for every column of the lists.
  CMainFrame& LoggedInFrame() {
    CMainFrame& frame = MakeFrame();
    frame.resize(1600, 1000);
    frame.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_TRUE(LoginAs(u"zhangwei", u"secret"));
    QApplication::processEvents();  // the layouts and updates still posted
    return frame;
  }
  // Shows the category's list and clicks a cell as the user would.
  static void ClickCell(CMainFrame& frame, int row, int column) {
    // The grid lies on the first tab. While a form's tab is in front it is hidden and cannot be
    // clicked.
    frame.GetTabBar()->setCurrentIndex(0);
    QApplication::processEvents();
    // CellRect takes the column first and the row second, the other way round from this function.
    // A cell that is not shown has an empty rectangle, and the click is then not sent.
    const QRect cell = frame.GetGrid()->CellRect(column, row);
    ASSERT_FALSE(cell.isEmpty()) << "cell " << row << "," << column << " not shown";
    QTest::mouseClick(frame.GetGrid()->viewport(), Qt::LeftButton, {}, cell.center());
  }
  static void Select(CMainFrame& frame, const QString& category) {
    frame.GetTabBar()->setCurrentIndex(0);
    ShowList(frame, FindItem(frame.GetTree(), category));
  }

  // A member and not a local, so it is still running when TearDown destroys the window.
  CServerProcess server;
};

TEST_F(MainFrameActionsTest, AccountCategoryShowsItsRowsAndTheEmailLinkChangesTheAddress) {
  CMainFrame& frame = LoggedInFrame();
  ASSERT_EQ(frame.GetCurrentCategory(), kCatRoot);
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), CAccountView::kRowCount);
  EXPECT_EQ(CellText(frame, 0, 0), Str(144));
  EXPECT_EQ(CellText(frame, 0, 1), "zhangwei");
  EXPECT_EQ(CellText(frame, 8, 1), "125.50");
  EXPECT_EQ(CellText(frame, CAccountView::kPasswordRow, 0), Str(196));
  EXPECT_EQ(CellText(frame, CAccountView::kRowCount - 1, 0), Str(158));
  // Both links show: the server allows a local password change.
  for (int row : {CAccountView::kEmailRow, CAccountView::kPasswordRow}) {
    GridViewCellValueEventArgs link;
    // The frame says which image a link cell shows, so the link is checked without looking at
    // pixels.
    ASSERT_TRUE(frame.CellValue(row, CAccountView::kLinkColumn, link));
    EXPECT_EQ(link.Image, CAccountView::kEditImage) << row;
  }

  QString shown;
  {
    CDialogAnswers answers([&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>(QStringLiteral("id1021"));
      // A dialog without the address box is left alone, so an unexpected one would not be filled
      // in by mistake.
      if (!edit) return;
      // Read before it is overwritten, to check that the dialog starts with the current address.
      shown = edit->text();
      edit->setText(QStringLiteral("wei.zhang@example.com"));
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ClickCell(frame, CAccountView::kEmailRow, CAccountView::kLinkColumn);
    EXPECT_EQ(answers.dialogs, 1);
  }
  EXPECT_EQ(shown, QStringLiteral("zhangwei@example.com"));
  EXPECT_EQ(server.Count("257 flags=2"), 1u);
  // The grid has the new address at once, without a new login or a refresh.
  EXPECT_EQ(CellText(frame, CAccountView::kEmailRow, 1), QStringLiteral("wei.zhang@example.com"));
  // The server keeps it: a new login brings the new address.
  frame.Logout();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  // Logging in again reads the user from the server, so this is the address stored there and not
  // one remembered by the window.
  EXPECT_EQ(frame.GetUser().Email, u"wei.zhang@example.com");

  // A click on a value cell edits nothing.
  CDialogAnswers none([](QWidget* w) { Press(w, QMessageBox::Ok); });
  // Same row as before but the value column: only the link column opens the dialog.
  ClickCell(frame, CAccountView::kEmailRow, CAccountView::kValueColumn);
  EXPECT_EQ(none.dialogs, 0);
}

TEST_F(MainFrameActionsTest, DeleteAskedFirstAndAnsweredYesRemovesTheJobFromTheWaitingList) {
  CMainFrame& frame = LoggedInFrame();
  Select(frame, Str(146));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  const int remove = ColumnOf(frame, u"删除");
  ASSERT_GE(remove, 0);
  {
    // First round, answered No: nothing may reach the server and the row has to stay.
    CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::No); });
    ClickCell(frame, 0, remove);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], Str(160));
  }
  EXPECT_EQ(server.Count("1029 "), 0u);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);
  // Taken after the list has been shown once, so the difference further down is the reload caused
  // by the deletion alone.
  const size_t queries = Commands(server, command::kQueryJobs);
  {
    CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Yes); });
    ClickCell(frame, 0, remove);
  }
  EXPECT_EQ(server.Count("1029 job=1001"), 1u);
  // The list was asked for again and no longer holds the job.
  ASSERT_TRUE(PumpUntil([&] { return !frame.IsListLoading(); }));
  // Exactly one more query: the list is reloaded once, and the row's disappearance comes from the
  // server's answer.
  EXPECT_EQ(Commands(server, command::kQueryJobs), queries + 1);
  EXPECT_EQ(frame.GetCurrentCategory(), kCatUnprinted);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 0);
  EXPECT_EQ(frame.GetJobs().GetCount(), 0u);
}

TEST_F(MainFrameActionsTest, ViewOpensOneFormTabPerKindReusedRenamedAndClosedWithItsPackage) {
  CMainFrame& frame = LoggedInFrame();
  QTabBar* tabs = frame.GetTabBar();
  Select(frame, Str(145));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  const int view = ColumnOf(frame, u"查看");
  ASSERT_GE(view, 0);
  ClickCell(frame, 0, view);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("课程表.docx"));
  // Forms are found by dialog number and returned as their common base, so the cast also checks
  // that the right kind was made.
  auto* form = dynamic_cast<CPrintJobform*>(frame.FindJobForm(CPrintJobform::kDialogId));
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Grid().GetRowCount(), 3);
  // A width of 30 is the first page, shown without any selection by the user.
  EXPECT_EQ(form->ImageView().Image().width(), 30);
  // Copied, because the form takes another package below and PackagePath then names that one.
  const std::string first = form->PackagePath();
  EXPECT_TRUE(std::filesystem::exists(first));

  // The waiting job goes into the same tab, renamed, its pages replacing the others.
  Select(frame, Str(146));
  ClickCell(frame, 0, ColumnOf(frame, u"查看"));
  ASSERT_EQ(tabs->count(), 2);
  // The same object as before: a second print job reuses the form and does not open another tab.
  EXPECT_EQ(frame.FindJobForm(CPrintJobform::kDialogId), form);
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("季度报告.pdf"));
  EXPECT_EQ(form->Grid().GetRowCount(), 2);
  // Taking the new package has removed the earlier file, although the form itself lives on.
  EXPECT_FALSE(std::filesystem::exists(first));

  // A copy job has its own kind of form and tab.
  Select(frame, Str(148));
  ClickCell(frame, 0, ColumnOf(frame, u"明细"));
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), QString::fromUtf8("复印"));
  ASSERT_NE(frame.FindJobForm(CCopyJobform::kDialogId), nullptr);
  EXPECT_EQ(frame.FindJobForm(CCopyJobform::kDialogId)->Grid().GetRowCount(), 1);

  // Closing a tab takes its form and package now and returns to the list.
  const std::string second = form->PackagePath();
  // QPointer turns null when its object is destroyed. Finding it null right after the signal, with
  // no event loop in between, shows that the form is deleted at once and not later.
  QPointer<CJobform> gone(form);
  emit tabs->tabCloseRequested(1);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(frame.FindJobForm(CPrintJobform::kDialogId), nullptr);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("复印"));
  // The copy job's tab has moved to index 1 but is not chosen: closing goes back to the list, from
  // which the form was opened.
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_TRUE(frame.GetGrid()->isVisible());
  // The window's end takes the forms still open with their packages.
  const std::string copied = frame.FindJobForm(CCopyJobform::kDialogId)->PackagePath();
  EXPECT_TRUE(std::filesystem::exists(copied));
  m_frame.reset();
  EXPECT_FALSE(std::filesystem::exists(copied));
}

TEST_F(MainFrameActionsTest, ADamagedPackageShowsTheErrorInTheFormAndTheLog) {
  // Replaces the package that SetUp wrote, in time for the download that the click starts.
  server.WriteFile("job-1002.zip", "this is no zip archive");
  CMainFrame& frame = LoggedInFrame();
  Select(frame, Str(145));
  const size_t logged = frame.GetEventLog().Entries().size();
  ClickCell(frame, 0, ColumnOf(frame, u"查看"));
  CJobform* form = frame.FindJobForm(CPrintJobform::kDialogId);
  // The form and its tab open even though the package cannot be read, since the error is shown
  // inside the form.
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ErrorText(), Str(CJobform::kPackageUnreadable));
  EXPECT_EQ(form->Grid().GetRowCount(), 0);
  ASSERT_EQ(frame.GetEventLog().Entries().size(), logged + 1);
  // The form shows the text for the user, while the log also holds the technical reason.
  EXPECT_TRUE(frame.GetEventLog().Entries().back().text.contains(QStringLiteral("not a zip")));
}

TEST_F(MainFrameActionsTest, OptionsAndAboutOpenTheirDialogsAndTheOptionsTakeEffect) {
  // The settings name a server that is gone; the sheet names the right one.
  const uint16_t port = server.Port();
  {
    CServerProcess gone;
    ASSERT_TRUE(gone.Start());
    GetSettings().Network.Port = gone.Port();
  }
  CMainFrame& frame = MakeFrame();
  frame.UpdateCommands();
  ASSERT_TRUE(frame.Actions(commands::kOptions).front()->isEnabled());
  ASSERT_TRUE(frame.Actions(commands::kAbout).front()->isEnabled());
  QString title;
  {
    CDialogAnswers answers([&](QWidget* w) {
      title = w->windowTitle();
      // This box holds the port. The spin box after it is looked up by type alone and sets the
      // length of the log.
      w->findChild<QLineEdit*>(QStringLiteral("id1002"))->setText(QString::number(port));
      w->findChild<QSpinBox*>()->setValue(3);
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    frame.OnCommand(commands::kOptions);
    EXPECT_EQ(answers.dialogs, 1);
  }
  EXPECT_EQ(title, Str(COptionsSheet::kCaption));
  EXPECT_EQ(GetSettings().Network.Port, port);
  EXPECT_EQ(GetSettings().LogView.MaxLogHistory, 3);
  // The next connection goes to the new port; the log keeps three entries.
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  // Entries 0 to 4 are added with room for three, so 2, 3 and 4 stay and the oldest one left is 2.
  for (int i = 0; i < 5; ++i) frame.AddLogEntry(QString::number(i));
  ASSERT_EQ(frame.GetEventLog().Entries().size(), 3u);
  EXPECT_EQ(frame.GetEventLog().Entries().front().text, "2");

  QString about, aboutTitle;
  {
    CDialogAnswers answers([&](QWidget* w) {
      if (auto* text = w->findChild<QLabel*>(QStringLiteral("id105"))) about = text->text();
      aboutTitle = w->windowTitle();
      qobject_cast<QDialog*>(w)->accept();
    });
    frame.OnCommand(commands::kAbout);
    EXPECT_EQ(answers.dialogs, 1);
  }
  EXPECT_FALSE(about.isEmpty());
  // A placeholder still visible would mean that the version or name was not filled in.
  EXPECT_FALSE(about.contains(QStringLiteral("%s")));
  // Titled, and naming the product once, as the user knows it.
  EXPECT_EQ(aboutTitle, QString::fromUtf8("关于"));
  EXPECT_EQ(about.count(QStringLiteral("Qorvane")), 1) << about.toStdString();
  EXPECT_TRUE(about.startsWith(Str(128)));
}

// A page as a printed document looks: a heading bar and lines of text.
std::string DocumentPage(int number) {
  // 877 / 620 is about 1.414, the proportions of an A4 sheet.
  QImage page(QSize(620, 877), QImage::Format_RGB888);
  page.fill(Qt::white);
  QPainter painter(&page);
  painter.fillRect(QRect(60, 60, 500, 36), QColor(40, 90, 160));
  painter.setPen(Qt::white);
  painter.drawText(QRect(72, 60, 480, 36), Qt::AlignVCenter, QStringLiteral("Quarterly report - page %1").arg(number + 1));
  painter.setPen(QColor(90, 90, 90));
  for (int line = 0; line < 30; ++line) {
    const int y = 130 + line * 22;
    painter.fillRect(QRect(60, y, 500 - (line * 37) % 160, 9), QColor(170, 170, 170));
  }
  // Painting has to end before the image is saved.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(page.save(&buffer, "PNG"));
  // The conversion keeps the byte count, so zero bytes inside the PNG do not cut it short.
  return bytes.toStdString();
}

TEST_F(MainFrameActionsTest, ScreenshotOfAJobFormTab) {
  // Overwrites the small pages from SetUp, so the picture shows something like a real document.
  AddPackage("job-1001.zip", u"季度报告.pdf", 2, DocumentPage);
  CViewState& pages = GetSettings().PrintJobform.Viewstate;
  // Four columns, as many as the print form's grid has.
  pages.Columns.assign(4, CColumnState{});
  const int widths[] = {110, 60, 60, 60};
  for (size_t i = 0; i < pages.Columns.size(); ++i) {
    pages.Columns[i].Width = widths[i];
    pages.Columns[i].Visible = 1;
  }
  GetSettings().PrintJobform.SplitterPos = 340;
  CMainFrame& frame = MakeFrame();
  frame.resize(1280, 760);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  Select(frame, Str(146));
  ClickCell(frame, 0, ColumnOf(frame, u"查看"));
  ASSERT_NE(frame.FindJobForm(CPrintJobform::kDialogId), nullptr);
  QApplication::processEvents();  // the layouts and updates still posted
  EXPECT_TRUE(frame.grab().save(QDir(VEXA_SCREENSHOT_DIR).filePath("main-window-jobform.png")));
}

}  // namespace

TEST_F(MainFrameTest, ThePrintPointStateReadsOfflineNormalOrTheDevicesOwnWords) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  ShowList(frame, FindItem(frame.GetTree(), Str(189)));
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 3);
  // The state has no fixed column number here; it is looked up by its header.
  const int status = ColumnOf(frame, u"状态");
  ASSERT_GE(status, 0);
  // Level 0 shows the offline text and level 1 the normal one. From level 2 the device's own
  // message appears, in red.
  struct Case {
    int row;
    int level;
    QString text;
    bool red;
  } cases[] = {
      {0, 1, Str(217), false},            // the device's own "就绪" is not shown
      {1, 2, QStringLiteral("卡纸"), true},
      {2, 0, Str(216), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    GridViewCellValueEventArgs args;
    // Starts as black so that a cell which sets no colour can be told from one that sets red.
    args.TextColor = QColor(Qt::black);
    ASSERT_TRUE(frame.CellValue(c.row, status, args));
    EXPECT_EQ(QString::fromStdU16String(args.Text), c.text);
    EXPECT_EQ(args.TextColor == QColor(Qt::red), c.red);
  }
}

TEST_F(MainFrameTest, ExitIsOneActionOnCtrlQSharedByBothMenus) {
  CMainFrame& frame = MakeFrame();
  const std::vector<QAction*> exits = frame.Actions(commands::kExit);
  // Both menus must hold the same action. Two actions with the same keys would make the shortcut
  // ambiguous, and Qt then triggers neither.
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  // No command of the window shares a shortcut with another.
  std::map<QString, int> shortcuts;
  // Counts each key combination over the window's actions; those without a shortcut are passed
  // over.
  for (QAction* action : frame.actions()) {
    if (!action->shortcut().isEmpty()) ++shortcuts[action->shortcut().toString()];
  }
  for (const auto& [keys, count] : shortcuts) EXPECT_EQ(count, 1) << keys.toStdString();
  EXPECT_EQ(shortcuts.count(QStringLiteral("Ctrl+X")), 0u);  // that is Cut
  // The keys reach the command: its question comes, answered No.
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // Shortcuts work only in the active window.
  frame.activateWindow();
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::No); });
  QTest::keyClick(&frame, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(answers.dialogs, 1);
  EXPECT_FALSE(frame.IsExitRequested());
}

TEST_F(MainFrameTest, WithoutATrayTheWindowShowsAndNoticesReachTheDesktopsService) {
  // A bus of the test's own keeps the notices away from the real desktop and lets the test see
  // exactly what was sent.
  CPrivateSessionBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not start";
  CNotificationService service(bus.Address());
  ASSERT_TRUE(service.IsRegistered());
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame::Options options;
  m_pipe = UniqueName("pipe");
  options.pipeName = u"\\\\.\\pipe\\" + QString::fromStdString(m_pipe).toStdU16String();
  options.packageFolder = m_scratch;
  options.updateFolder = m_scratch;
  // With no tray a hidden window could not be reached, so Create has to show it without a call to
  // show().
  options.trayAvailable = [] { return false; };
  options.notificationBus = QString::fromStdString(bus.Address());
  m_frame = std::make_unique<CMainFrame>(options);
  ASSERT_TRUE(m_frame->Create());
  EXPECT_TRUE(m_frame->isVisible());
  EXPECT_EQ(m_frame->GetEventLog().Entries().back().text, Str(250));
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  // Notices travel over the bus to the service, so they arrive some time after the login has
  // returned.
  ASSERT_TRUE(PumpUntil([&] { return !service.notices.empty(); }));
  EXPECT_EQ(service.notices.back().body, Str(141).replace("%s", "zhangwei"));
  EXPECT_EQ(service.notices.back().summary, Str(128));
}

TEST_F(MainFrameTest, ARefusedLoginAsksAgainWithWhatWasTypedAndALogoutIsLoggedAsOne) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  int shown = 0;
  QString idAgain;
  bool autoAgain = false;
  int typeAgain = -1;
  CDialogAnswers answers([&](QWidget* w) {
    auto* dialog = qobject_cast<QDialog*>(w);
    // Anything without the identifier box is the message about the refusal, which is confirmed so
    // that the login dialog can come back.
    if (!dialog || !dialog->findChild<QLineEdit*>("id1004")) return Press(w, QMessageBox::Ok);
    // The first time, the dialog is filled in with a wrong password. The second time its fields
    // are read before only the password is corrected, which shows that the rest was kept.
    if (++shown == 1) {
      dialog->findChild<QComboBox*>("id1016")->setCurrentIndex(4);
      dialog->findChild<QLineEdit*>("id1004")->setText("zhangwei");
      dialog->findChild<QLineEdit*>("id1005")->setText("wrong");
      dialog->findChild<QCheckBox*>("id1001")->setChecked(true);
      dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
      return;
    }
    idAgain = dialog->findChild<QLineEdit*>("id1004")->text();
    autoAgain = dialog->findChild<QCheckBox*>("id1001")->isChecked();
    typeAgain = dialog->findChild<QComboBox*>("id1016")->currentData().toInt();
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("id1005")->text().isEmpty());
    dialog->findChild<QLineEdit*>("id1005")->setText("secret");
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
  });
  // Returns only after both dialogs and the message between them are done.
  frame.OnCommand(commands::kLogin);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(idAgain, QStringLiteral("zhangwei"));
  EXPECT_TRUE(autoAgain);
  EXPECT_EQ(typeAgain, 4);
  ASSERT_TRUE(frame.IsLoggedIn());
  // The tray says who is logged in where, and the balance.
  EXPECT_TRUE(frame.GetTray().GetText().contains(QStringLiteral("zhangwei"))) << frame.GetTray().GetText().toStdString();
  EXPECT_TRUE(frame.GetTray().GetText().contains(QStringLiteral("125.50")));
  frame.OnCommand(commands::kLogout);
  EXPECT_EQ(frame.GetEventLog().Entries().back().text, Str(272).replace("%s", "zhangwei"));
  // String 142 reports a lost connection. A logout closes the connection too, but must not be
  // logged as a loss.
  for (const CLogEntry& entry : frame.GetEventLog().Entries()) EXPECT_NE(entry.text, Str(142));
  // After the logout the tray text no longer names the user.
  EXPECT_FALSE(frame.GetTray().GetText().contains(QStringLiteral("zhangwei")));
}

TEST_F(MainFrameTest, TheUpdateCommandSaysWhatBecameOfTheCheck) {
  struct Case {
    const char* name;
    std::string upgrade;
    uint32_t expected;  // the text, or the reason within 274
  } cases[] = {
      {"nothing offered", "<Upgrade><Offered>0</Offered></Upgrade>", 273},
      {"an older version",
       "<Upgrade><Pack><ID>7</ID><Type>1</Type><FilePath>old.run</FilePath><Version>0.0.1</Version></Pack>"
       "<Package>old.run</Package><Offered>1</Offered></Upgrade>",
       275},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fixture = ReadTextFile(VEXA_SERVER_FIXTURE);
    const size_t from = fixture.find("<Upgrade>");
    // The end lies behind the closing tag, so the whole element is replaced and the fixture stays
    // well formed.
    const size_t to = fixture.find("</Upgrade>") + std::string("</Upgrade>").size();
    fixture.replace(from, to - from, c.upgrade);
    CServerProcess server({}, fixture);
    // The offered file really exists at the server, so the refusal comes from its version and not
    // from a missing file.
    server.WriteFile("old.run", "#!/bin/sh\n");
    ASSERT_TRUE(server.Start());
    UseServer(server);
    CMainFrame& frame = MakeFrame();
    CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok); });
    // The check is started without a login, and its result comes in a message box.
    frame.OnCommand(commands::kCheckUpdate);
    ASSERT_EQ(answers.messages.size(), 1u);
    // No offer has a text of its own, while a reason is put into the general sentence 274.
    const QString want = c.expected == 273 ? Str(273) : FormatResourceText(Str(274), {Str(c.expected)});
    EXPECT_EQ(answers.messages[0], want);
    // Ends the window while this round's server still runs, and before the next round builds a new
    // window.
    m_frame.reset();
  }
}

TEST_F(MainFrameTest, ALanguageChosenInTheOptionsIsAnnounced) {
  GetSettings().UI.LangID = 0;
  CMainFrame& frame = MakeFrame();
  CDialogAnswers answers([](QWidget* w) {
    // Both the options sheet and the announcement arrive here; only the sheet has the language
    // list.
    if (auto* languages = w->findChild<QListWidget*>(QStringLiteral("id1022"))) {
      // Row 1 differs from the current choice, so the language counts as changed.
      languages->setCurrentRow(1);
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return;
    }
    Press(w, QMessageBox::Ok);
  });
  frame.OnCommand(commands::kOptions);
  EXPECT_NE(GetSettings().UI.LangID, 0u);
  ASSERT_EQ(answers.messages.size(), 1u);
  EXPECT_EQ(answers.messages[0], Str(282));
  EXPECT_EQ(frame.GetEventLog().Entries().back().text, Str(282));
  // SetUp does not reset the UI section, so the choice would otherwise reach later tests.
  GetSettings().UI.LangID = 0;
}

TEST_F(MainFrameActionsTest, DefaultViewsShowEveryValueWholeAndFollowDesktopConventions) {
  CMainFrame& frame = MakeFrame();
  frame.resize(1280, 800);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  QApplication::processEvents();
  CVexaPrintDaemonView* grid = frame.GetGrid();
  // Measured with the grid's own font, since another one would give other widths.
  const QFontMetrics metrics(grid->GetFont());
  for (const QString& category : {Str(139), Str(146), Str(145), Str(147), Str(148), Str(189), Str(207), Str(208)}) {
    SCOPED_TRACE(category.toStdString());
    Select(frame, category);
    QApplication::processEvents();
    // Without rows the width checks below would pass without having checked anything.
    ASSERT_GT(grid->GetRowCount(), 0);
    for (int column = 0; column < grid->GetColumns().LeafCount(); ++column) {
      if (!grid->GetColumns().Leaf(column).IsVisible()) continue;
      const QString header = QString::fromStdU16String(grid->GetColumns().Leaf(column).HeaderText);
      // A header needs 12 pixels beyond its text, and so does a value: text 70 wide calls for a
      // column of at least 82.
      EXPECT_GE(grid->GetColumns().LeafWidth(column), metrics.horizontalAdvance(header) + 12) << header.toStdString();
      for (int row = 0; row < grid->GetRowCount(); ++row) {
        const QString value = CellText(frame, row, column);
        if (value.isEmpty()) continue;
        // The painted text room: the cell less twice the frame on either side.
        EXPECT_GE(grid->GetColumns().LeafWidth(column) - 12, metrics.horizontalAdvance(value))
            << header.toStdString() << ": " << value.toStdString();
      }
    }
    // The columns fill the grid: no blank pane beside them.
    EXPECT_GE(grid->GetRowNumberWidth() + grid->GetColumns().WidthFrom(0), grid->viewport()->width());
  }
  // The pane title comes from the string table.
  auto* title = frame.findChild<QLabel*>(QStringLiteral("paneTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), Str(270));
  // A prompt that is left goes back to "ready".
  frame.statusBar()->showMessage(QStringLiteral("prompt"));
  // Clearing a message normally leaves the status bar empty; here the ready text has to come back.
  frame.statusBar()->clearMessage();
  EXPECT_EQ(frame.statusBar()->currentMessage(), Str(57345));
  // The log shows its newest entry.
  for (int i = 0; i < 200; ++i) frame.AddLogEntry(QString::number(i));
  QApplication::processEvents();
  QTableView* log = frame.GetLogList();
  const QModelIndex last = log->model()->index(log->model()->rowCount() - 1, 1);
  EXPECT_TRUE(log->viewport()->rect().intersects(log->visualRect(last)));
}

TEST_F(MainFrameTest, AListOverTheClientsBoundSaysItIsTooLongNotAServerError) {
  // The simulator answers the job query with more than the client accepts.
  CServerProcess server({"--overlong", std::to_string(command::kQueryJobs)});
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  ShowList(frame, FindItem(frame.GetTree(), Str(146)));
  // The bound is taken from the session itself, so the expected text follows a change of that
  // number.
  const QString tooLong = Str(146) + ": " + FormatResourceText(Str(281), {QStringLiteral("64"), QString::number(CVexaSession::MaxRowsOf(ListLoad::Kind::kJobs))});
  // Searches the whole log and not only its end, because the broken connection can add lines after
  // this one.
  const auto said = [&] {
    for (const CLogEntry& entry : frame.GetEventLog().Entries())
      if (entry.text == tooLong) return true;
    return false;
  };
  // The answer's end is logged once the list's load has ended.
  EXPECT_TRUE(QTest::qWaitFor(said, 15000)) << [&] {
    std::string all;
    for (const CLogEntry& entry : frame.GetEventLog().Entries()) all += entry.text.toStdString() + "\n";
    return all;
  }();
  // No rows of it reached the list (the link it broke is then made again).
  EXPECT_EQ(frame.GetJobs().GetCount(), 0u);
  // String 181 reports an error of the server, which would be the wrong cause here.
  for (const CLogEntry& entry : frame.GetEventLog().Entries())
    EXPECT_FALSE(entry.text.contains(Str(181))) << entry.text.toStdString();
}

// A slow list neither freezes nor disables the window: timers fire while it
// loads, a reload keeps the old rows until the new ones are in, and the rows
// appear when the answer has been decoded.
TEST_F(MainFrameTest, ASlowListLoadsWhileTheWindowKeepsWorking) {
  constexpr int kDelayMs = 1200;
  CServerProcess server({"--delay", std::to_string(command::kQueryJobs) + "=" + std::to_string(kDelayMs)});
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  int ticks = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  // Selects the item without ShowList, which would wait for the end and hide the state being
  // tested.
  frame.GetTree()->setCurrentItem(FindItem(frame.GetTree(), Str(146)));
  EXPECT_TRUE(frame.IsListLoading());
  EXPECT_TRUE(frame.isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !frame.IsListLoading(); }));
  // 1200 / 20 would be 60 ticks; a third of them, 20, is enough to show that the window was not
  // blocked and leaves room for a slow machine.
  EXPECT_GE(ticks, kDelayMs / 20 / 3);
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  EXPECT_EQ(CellText(frame, 0, 0), "季度报告.pdf");

  ticks = 0;
  frame.OnCommand(commands::kRefresh);
  ASSERT_TRUE(frame.IsListLoading());
  // Timers keep firing while the reload is on its way.
  ASSERT_TRUE(PumpUntil([&] { return ticks >= kDelayMs / 2 / 20 / 3; }));
  EXPECT_TRUE(frame.IsListLoading());
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);  // the old rows meanwhile
  EXPECT_EQ(CellText(frame, 0, 0), "季度报告.pdf");
  ASSERT_TRUE(PumpUntil([&] { return !frame.IsListLoading(); }));
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);
}

// A list that arrives after the user went elsewhere is dropped.
TEST_F(MainFrameTest, AListThatArrivesAfterTheCategoryChangedIsDropped) {
  constexpr int kDelayMs = 1500;
  CServerProcess server({"--delay", std::to_string(command::kQueryJobs) + "=" + std::to_string(kDelayMs)});
  ASSERT_TRUE(server.Start());
  UseServer(server);
  CMainFrame& frame = MakeFrame();
  ASSERT_TRUE(LoginAs(u"zhangwei", u"secret"));
  frame.GetTree()->setCurrentItem(FindItem(frame.GetTree(), Str(146)));
  ASSERT_TRUE(frame.IsListLoading());
  // The change of category waits until the server has the query. Otherwise the request might never
  // be sent, and there would be no late answer to drop.
  ASSERT_TRUE(PumpUntil([&] { return Commands(server, command::kQueryJobs) == 1; }));
  frame.GetTree()->setCurrentItem(FindItem(frame.GetTree(), Str(189)));
  // This is the end of the print points' load, which must not be held up for the jobs' answer to
  // be shown.
  ASSERT_TRUE(PumpUntil([&] { return !frame.IsListLoading(); }));
  EXPECT_EQ(frame.GetCurrentCategory(), kCatPrintPoints);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 3);
  // Past the old answer's time: nothing of it reached the tables or the grid.
  QTest::qWait(kDelayMs);
  EXPECT_EQ(frame.GetJobs().GetCount(), 0u);
  EXPECT_EQ(frame.GetCurrentCategory(), kCatPrintPoints);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 3);
  // The rows are still those of the print points, with their state filled in.
  EXPECT_EQ(CellText(frame, 0, ColumnOf(frame, u"状态")).isEmpty(), false);
}
