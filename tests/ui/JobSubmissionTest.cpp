// Print jobs from the pipe to the server simulator: a real pipe server and
// pipe client, the job flow with the window's prompts as the main window
// binds them, dialogs answered as a user would, and what the log, the tray
// and the simulator hold afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "intake/PipeClient.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/SealedFile.h"
#include "platform/TcpSocket.h"
#include "protocol/ResponseCodes.h"
#include "protocol/VexaUserClient.h"
#include "resources/LanguagePack.h"
#include "serialization/XmlIstream.h"
#include "settings/Settings.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/protocol/ServerProcess.h"
#include "ui/EventLog.h"
#include "session/PrintJobFlow.h"
#include "session/UploadProgress.h"
#include "ui/WindowPrompts.h"
#include "ui/NotifyIcon.h"

namespace {

// What a modal window that showed up was, and what the user did with it.
struct SeenDialog {
  bool login = false;
  QString text;                  // message box: its main instruction
  bool checkBoxesHidden = false;  // login dialog: both check boxes hidden
  QString document;              // login dialog: the waiting document's line
  QString id;                    // login dialog: the identifier it came with
};
using DialogAction = std::function<void(QWidget*)>;

DialogAction LogIn(const QString& name, const QString& password) {
  return [name, password](QWidget* dialog) {
    auto* type = dialog->findChild<QComboBox*>(QStringLiteral("id1016"));
    type->setCurrentIndex(type->findData(4));  // by user name
    dialog->findChild<QLineEdit*>(QStringLiteral("id1004"))->setText(name);
    dialog->findChild<QLineEdit*>(QStringLiteral("id1005"))->setText(password);
    dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
  };
}

DialogAction Cancel() {
  return [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
}

DialogAction Press(QMessageBox::StandardButton which) {
  return [which](QWidget* dialog) { static_cast<QMessageBox*>(dialog)->button(which)->click(); };
}

// Watches for each new modal window, records it and plays the next action.
class DialogScript {
 public:
  explicit DialogScript(std::deque<DialogAction> actions = {}) : m_actions(std::move(actions)) {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start();
  }
  const std::vector<SeenDialog>& Seen() const { return m_seen; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == m_last) return;
    m_last = modal;
    SeenDialog seen;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.text = box->text();
    } else {
      seen.login = true;
      auto* save = modal->findChild<QWidget*>(QStringLiteral("id1000"));
      auto* autoLogin = modal->findChild<QWidget*>(QStringLiteral("id1001"));
      seen.checkBoxesHidden = save && autoLogin && save->isHidden() && autoLogin->isHidden();
      if (auto* document = modal->findChild<QLabel*>(QStringLiteral("document"))) seen.document = document->text();
      if (auto* id = modal->findChild<QLineEdit*>(QStringLiteral("id1004"))) seen.id = id->text();
    }
    m_seen.push_back(seen);
    if (m_actions.empty()) return;
    DialogAction act = std::move(m_actions.front());
    m_actions.pop_front();
    act(modal);
  }

  std::deque<DialogAction> m_actions;
  std::vector<SeenDialog> m_seen;
  QPointer<QWidget> m_last;
  QTimer m_timer;
};

QString Utf8(const char* text) { return QString::fromUtf8(text); }

class JobSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectBuiltinResources();
    ASSERT_TRUE(server.Start());
    CSettings& settings = GetSettings();
    settings.Network.Ip = u"127.0.0.1";
    settings.Network.Port = server.Port();
    settings.UI.ShowTip = 1;
    settings.Account.AccType = 4;
    settings.Account.LockAccType = 0;
    scratch = MakeScratchFolder();
    packages = scratch + "/packages";
    ASSERT_EQ(mkdir(packages.c_str(), 0700), 0);
    daemon.SetPackageFolder(packages);
    jobs.Bind(daemon);
    pipe = UniquePipeName();
    ASSERT_TRUE(daemon.Start(Utf8ToUtf16(pipe)));
  }
  void TearDown() override {
    jobs.Shutdown();
    prompts.Shutdown();
    daemon.Stop();
    frameClient.Disconnect();
    RemoveFolder(scratch);
  }

  void LogInFrameClient() {
    ASSERT_TRUE(frameClient.Connect(platform::LoopbackAddress(server.Port()), 16));
    CUserinfo user;
    ASSERT_EQ(frameClient.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user).Status(),
              response::kUserinfo);
  }

  // Prints a document the way the plug-in does, from a thread of its own,
  // while this thread runs the interface; true when every request was
  // answered with acceptance. pagePaths empty: pages are made here.
  bool Print(const std::u16string& name, int pages, std::vector<std::string> pagePaths = {}) {
    for (int p = static_cast<int>(pagePaths.size()); p < pages; ++p) {
      // Large enough for several upload chunks.
      std::string bytes = " page " + std::to_string(p);
      for (int i = 0; i < 150000; ++i) bytes += static_cast<char>((i * 7919 + p) & 0xFF);
      pagePaths.push_back(WritePageFile(scratch, "page" + std::to_string(p) + ".png", PngPage(bytes)));
    }
    std::atomic<int> outcome{-1};
    std::thread plugin([&] {
      CPipeClient client(pipe, geteuid());
      const auto dm = A4Portrait300();
      bool ok = client.SendStartDoc(name, 7, dm);
      for (const std::string& path : pagePaths) {
        // Handed over as the plug-in does: a sealed memory file with the
        // page's bytes; a page that cannot be read goes unsealed.
        std::string bytes;
        bool readable = false;
        if (platform::UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC)); in.IsValid()) {
          char chunk[65536];
          ssize_t n;
          while ((n = read(in.Get(), chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
          readable = n == 0;
        }
        platform::SealedFile page = platform::SealedFile::Create("page");
        ok = ok && page.IsOpen() && write(page.Fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (readable && !bytes.empty()) ok = ok && page.Seal();
        ok = ok && client.SendStartPage(dm) && client.SendEndPage(Utf8ToUtf16(path), page.Fd(), dm);
      }
      ok = ok && client.SendEndDoc(dm);
      outcome.store(ok ? 1 : 0);
    });
    const bool ended = QTest::qWaitFor([&] { return outcome.load() >= 0; }, 60000);
    if (!ended) {  // so that the thread can end
      jobs.Shutdown();
      prompts.Shutdown();
    }
    plugin.join();
    return ended && outcome.load() == 1;
  }

  std::vector<QString> LogTexts() const {
    std::vector<QString> texts;
    for (const CLogEntry& e : log.Entries()) texts.push_back(e.text);
    return texts;
  }
  size_t LogCount(const QString& prefix) const {
    size_t n = 0;
    for (const QString& t : LogTexts()) n += t.startsWith(prefix);
    return n;
  }
  bool PackageFolderEmpty() const { return std::filesystem::is_empty(packages); }

  // The package the simulator stored, entry by entry.
  std::vector<ZipEntry> StoredPackage() const {
    const std::string bytes = server.StoredUpload();
    if (bytes.empty()) return {};
    const std::string copy = scratch + "/stored.zip";
    std::ofstream(copy, std::ios::binary) << bytes;
    return ReadZipEntries(copy);
  }

  CServerProcess server;
  CVexaUserClient frameClient;
  CNotifyIcon tray{nullptr, [] { return false; }};
  CEventLog log{[] { return 500; }};
  QWidget window;
  int reloads = 0;
  CWindowPrompts prompts{{tray, log, &window}};
  CPrintJobFlow jobs{{frameClient, prompts,
                 [] {
                   const CNetworkSettings& network = GetSettings().Network;
                   return ServerAddress{network.Ip, static_cast<uint16_t>(network.Port), 0};
                 },
                 [this](const JobOutcome& outcome) {
                   // As the window binds it: the job's closing line.
                   prompts.LogOutcome(outcome);
                   reloads += outcome.Uploaded();
                 }}};
  CVexaPrintDaemon daemon;
  std::string scratch, packages, pipe;
};

TEST_F(JobSubmissionTest, TwoPagesWhileLoggedInReachTheServerUnderTheUser) {
  LogInFrameClient();
  DialogScript dialogs;
  ASSERT_TRUE(Print(u"Two pages", 2));

  const std::vector<QString> texts = LogTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], Utf8("开始打印文档 'Two pages'"));
  EXPECT_EQ(texts[1], Utf8("正在打印... (第 1 页)"));
  EXPECT_EQ(texts[2], Utf8("正在打印... (第 2 页)"));
  EXPECT_GE(LogCount(Utf8("正在上传 (")), 1u);
  EXPECT_EQ(LogCount(Utf8("正在上传 (0%)...")), 1u);
  EXPECT_EQ(texts.back(), Utf8("文档 'Two pages' 打印完成"));
  // The progress ends at 100 % before the closing line.
  EXPECT_EQ(texts[texts.size() - 2], Utf8("正在上传 (100%)..."));
  EXPECT_TRUE(dialogs.Seen().empty());
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(PackageFolderEmpty());

  CJobTicket ticket;
  ASSERT_TRUE(ReadJobPackage(StoredPackage(), 2, ticket));
  EXPECT_EQ(ticket.Username, u"zhangwei");
  EXPECT_EQ(ticket.TotalPages, 2);
  // The job is the user's, with the ticket's copies.
  ASSERT_EQ(server.Count("1025 "), 1u);
  CJobQuery query;
  query.UserID = 12;
  CDataTable<CJobinfo> found;
  ASSERT_TRUE(frameClient.QueryJobs(query, found, GetNullProgress()));
  bool listed = false;
  for (size_t i = 0; i < found.GetCount(); ++i) {
    const auto row = found.GetAt(i);
    if (row->Docname != u"Two pages") continue;
    listed = true;
    EXPECT_EQ(row->Copies, ticket.Copies);
    EXPECT_EQ(row->Copies, 2);
  }
  EXPECT_TRUE(listed);
}

TEST_F(JobSubmissionTest, ShowTipDecidesOnBalloonsAndLeavesTheLogAlone) {
  LogInFrameClient();
  std::vector<QString> logs[2];
  for (int showTip : {1, 0}) {
    SCOPED_TRACE(showTip);
    GetSettings().UI.ShowTip = showTip;
    log.Clear();
    const int before = tray.GetBalloonCount();
    ASSERT_TRUE(Print(u"Tips", 1));
    for (const QString& t : LogTexts()) {
      if (!t.startsWith(Utf8("正在上传 ("))) logs[showTip].push_back(t);
    }
    if (showTip) {
      EXPECT_GT(tray.GetBalloonCount(), before);
      EXPECT_EQ(tray.GetShownTitle(), Utf8("Qorvane自助文印系统客户端"));
      EXPECT_EQ(tray.GetShownText(), Utf8("文档 'Tips' 打印完成"));
    } else {
      EXPECT_EQ(tray.GetBalloonCount(), before);
    }
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(logs[0].size(), 3u);
}

TEST_F(JobSubmissionTest, CancelledLoginUploadsNothingAndDeletesThePackage) {
  DialogScript dialogs({Cancel()});
  // The end of the document is refused: nothing was uploaded.
  ASSERT_FALSE(Print(u"Not now", 1));

  ASSERT_EQ(dialogs.Seen().size(), 1u);
  EXPECT_TRUE(dialogs.Seen()[0].login);
  EXPECT_TRUE(dialogs.Seen()[0].checkBoxesHidden);
  EXPECT_EQ(LogCount(Utf8("文档 'Not now' 打印完成")), 0u);
  EXPECT_EQ(LogTexts().back(), Utf8("文档 'Not now' 已取消，未上传：nobody logged in"));
  EXPECT_EQ(server.Count("1025 "), 0u);
  EXPECT_TRUE(PackageFolderEmpty());
  EXPECT_FALSE(frameClient.IsLoggedIn());
}

TEST_F(JobSubmissionTest, RefusedLoginsAskAgainUntilOneSucceeds) {
  DialogScript dialogs({LogIn(QStringLiteral("zhangwei"), QStringLiteral("wrong")), Press(QMessageBox::Yes),
                        LogIn(QStringLiteral("zhangwei"), QStringLiteral("wrong again")), Press(QMessageBox::No),
                        LogIn(QStringLiteral("zhangwei"), QStringLiteral("secret"))});
  ASSERT_TRUE(Print(u"Third time", 1));

  const std::vector<SeenDialog>& seen = dialogs.Seen();
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i : {0u, 2u, 4u}) {
    EXPECT_TRUE(seen[i].login) << i;
    EXPECT_TRUE(seen[i].checkBoxesHidden) << i;
    EXPECT_EQ(seen[i].document, Utf8("文档 'Third time' 等待您登录后上传")) << i;
  }
  // Asked again, the dialog keeps what was typed.
  EXPECT_EQ(seen[2].id, QStringLiteral("zhangwei"));
  EXPECT_EQ(seen[4].id, QStringLiteral("zhangwei"));
  for (size_t i : {1u, 3u}) {
    EXPECT_FALSE(seen[i].login) << i;
    EXPECT_EQ(seen[i].text, Utf8("用户名或密码错误")) << i;
  }
  EXPECT_EQ(server.Count("256 "), 3u);
  // Each refusal is logged.
  EXPECT_EQ(LogCount(Utf8("登录失败：用户名或密码错误")), 2u);
  EXPECT_EQ(server.Count("1025 "), 1u);
  EXPECT_EQ(LogCount(Utf8("文档 'Third time' 打印完成")), 1u);
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(PackageFolderEmpty());
  // The job's own session: the window's client stays logged out, and the
  // ticket was completed before that login.
  EXPECT_FALSE(frameClient.IsLoggedIn());
  const std::vector<ZipEntry> entries = StoredPackage();
  ASSERT_EQ(entries.size(), 2u);
  CJobTicket ticket;
  CIstreamOnXml xml;
  ASSERT_TRUE(xml.OpenBytes(entries[1].bytes, nullptr));
  ASSERT_TRUE(ReadMembers(ticket, xml));
  EXPECT_TRUE(ticket.Username.empty());
}

TEST_F(JobSubmissionTest, UnreachableServerSaysSoOnceAndAsksForNoLogin) {
  // A port nobody listens on: bound, then closed again.
  uint16_t closedPort = 0;
  {
    platform::TcpSocket probe = platform::TcpSocket::Listen("127.0.0.1", 0, 1);
    ASSERT_TRUE(probe.IsOpen());
    closedPort = probe.LocalPort();
  }
  GetSettings().Network.Port = closedPort;
  DialogScript dialogs;
  ASSERT_FALSE(Print(u"Nowhere", 1));  // refused at its end: not uploaded

  // A notice, no box that would hold the job's thread.
  EXPECT_TRUE(dialogs.Seen().empty());
  EXPECT_EQ(LogCount(Utf8("无法连接打印管理服务器")), 1u);
  EXPECT_EQ(tray.BalloonTipIcon(), CNotifyIcon::kIconWarning);
  EXPECT_EQ(LogCount(Utf8("文档 'Nowhere' 打印完成")), 0u);
  EXPECT_EQ(LogTexts().back(), Utf8("文档 'Nowhere' 未能上传：the server cannot be reached"));
  EXPECT_TRUE(PackageFolderEmpty());
}

TEST_F(JobSubmissionTest, FailedJobIsNotUploadedAndTheUserLearnsWhy) {
  LogInFrameClient();
  // Our own memory file: a regular file whose read at offset 0 fails, so
  // that its page is passed unsealed and refused.
  const std::string unreadable = "/proc/" + std::to_string(getpid()) + "/mem";
  ASSERT_FALSE(Print(u"Broken", 1, {unreadable}));

  EXPECT_EQ(server.Count("1025 "), 0u);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(LogCount(Utf8("文档 'Broken' 打印完成")), 0u);
  const QString last = LogTexts().back();
  EXPECT_TRUE(last.startsWith(Utf8("文档 'Broken' 未能上传："))) << last.toStdString();
  EXPECT_TRUE(last.contains(QStringLiteral("is not sealed against change"))) << last.toStdString();
  EXPECT_EQ(tray.GetShownText(), last);
  EXPECT_EQ(tray.BalloonTipIcon(), CNotifyIcon::kIconWarning);
  EXPECT_TRUE(PackageFolderEmpty());
}

// An upload the server does not take is no printed document: the log and
// a warning balloon say why, and the documents stay as they were.
TEST_F(JobSubmissionTest, RefusedUploadIsNotReportedAsDone) {
  server.Stop();
  CServerProcess refusing({"--refuse-upload"});
  ASSERT_TRUE(refusing.Start());
  ASSERT_TRUE(frameClient.Connect(platform::LoopbackAddress(refusing.Port()), 16));
  CUserinfo user;
  ASSERT_TRUE(frameClient.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user));
  ASSERT_FALSE(Print(u"Refused", 1));  // refused at its end: not uploaded

  EXPECT_EQ(LogCount(Utf8("文档 'Refused' 打印完成")), 0u);
  const QString last = LogTexts().back();
  EXPECT_EQ(last, Utf8("文档 'Refused' 未能上传：refused with code 1")) << last.toStdString();
  EXPECT_EQ(tray.GetShownText(), last);
  EXPECT_EQ(tray.BalloonTipIcon(), CNotifyIcon::kIconWarning);
  EXPECT_EQ(reloads, 0);
  EXPECT_TRUE(PackageFolderEmpty());
}

TEST_F(JobSubmissionTest, ShutdownReleasesAHandlerThatWaitsForTheInterface) {
  bool stopped = false;
  DialogScript dialogs({[&](QWidget* dialog) {
    // Exit while the login dialog is open: stopping the server must not
    // wait for this dialog.
    jobs.Shutdown();
    prompts.Shutdown();
    daemon.Stop();
    stopped = true;
    static_cast<QDialog*>(dialog)->reject();
  }});
  Print(u"At exit", 1);  // its end of document may go unanswered
  EXPECT_TRUE(stopped);
  EXPECT_EQ(server.Count("1025 "), 0u);
  EXPECT_TRUE(PackageFolderEmpty());
}

TEST(FormatResourceTextTest, FillsConversionsInOrderAndLeavesTheRest) {
  const struct {
    const char* format;
    QStringList args;
    const char* out;
  } cases[] = {
      {"开始打印文档 '%s'", {QStringLiteral("a.pdf")}, "开始打印文档 'a.pdf'"},
      {"正在上传 (%d%%)...", {QStringLiteral("42")}, "正在上传 (42%)..."},
      {"%s: %s", {QStringLiteral("x"), QStringLiteral("%s")}, "x: %s"},  // an argument is not a format
      {"%n %x %", {QStringLiteral("y")}, "%n %x %"},
      {"%s and %s", {QStringLiteral("one")}, "one and %s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatResourceText(Utf8(c.format), c.args), Utf8(c.out)) << c.format;
}

}  // namespace
