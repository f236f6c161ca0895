// The upload list in the main window, against the server simulator and real
// print jobs through the pipe: a job the server refused and one whose upload
// timed out are listed with their cells, the tray counts them, the log
// closes each job with its outcome, delete asks first, send now uploads a
// refused job once asked; and a screenshot of the category.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <thread>

#include "grid/ValueConverters.h"
#include "grid/VexaPrintDaemonView.h"
#include "intake/PipeClient.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/ui/ModalHelper.h"
#include "ui/MainFrame.h"
#include "ui/MessagePumpHook.h"
#include "ui/OutboxView.h"
#include "ui/PrintJobform.h"
#include "ui/ResourceConverterTexts.h"
#include "ui/WindowPrompts.h"

namespace {

QString Str(uint32_t id) { return GetResourceInstance().String(id); }
QString Utf8(const char* text) { return QString::fromUtf8(text); }

template <class F>
bool PumpUntil(F&& done, int limitMs = 20000) {
  return QTest::qWaitFor(std::forward<F>(done), limitMs);
}

// A page as a printed document looks: its title over lines of text.
std::string PageImage(const QString& title) {
  QImage page(QSize(310, 438), QImage::Format_RGB888);
  page.fill(Qt::white);
  QPainter painter(&page);
  painter.fillRect(QRect(30, 30, 250, 24), QColor(40, 90, 160));
  painter.setPen(Qt::white);
  painter.drawText(QRect(36, 30, 240, 24), Qt::AlignVCenter, title);
  for (int line = 0; line < 14; ++line) {
    painter.fillRect(QRect(30, 72 + line * 22, 250 - (line * 37) % 80, 8), QColor(170, 170, 170));
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(page.save(&buffer, "PNG"));
  return bytes.toStdString();
}

class OutboxViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QApplication::setQuitOnLastWindowClosed(false);
    SelectBuiltinResources();
    RegisterValueConverters(ResourceConverterTexts());
    InstallInterfaceMessagePump();
  }
  void SetUp() override {
    m_scratch = MakeScratchFolder();
    CSettings& settings = GetSettings();
    settings.MainFrame = CMainFrameSettings();
    settings.Account = CAccountSettings();
    settings.Network = CNetworkSettings();
    settings.Network.Ip = u"127.0.0.1";
    settings.Network.Timeout = 2000;
    settings.LogView = CLogViewSettings();
    settings.UI.ShowTip = 1;
  }
  void TearDown() override {
    m_frame.reset();
    RemoveFolder(m_scratch);
  }

  CMainFrame& MakeFrame(uint16_t port) {
    GetSettings().Network.Port = port;
    CMainFrame::Options options;
    m_pipe = UniquePipeName();
    options.pipeName = Utf8ToUtf16(m_pipe);
    options.packageFolder = m_scratch;
    options.updateFolder = m_scratch;
    options.trayAvailable = [] { return true; };
    options.outbox.folder = m_scratch + "/outbox";
    // The plug-in hears of a slow upload soon; a failed one waits long
    // before it is tried again, so that the list holds still.
    options.outbox.endDocWaitMs = 1000;
    options.outbox.retryFirstMs = 3600000;
    options.outbox.retryMaxMs = 3600000;
    m_frame = std::make_unique<CMainFrame>(options);
    EXPECT_TRUE(m_frame->Create());
    m_frame->GetClient().SetRetryDelays(50, 200);
    return *m_frame;
  }

  bool LogIn() {
    CAccountSettings account;
    account.ID = u"zhangwei";
    account.Password = u"secret";
    account.AccType = 4;
    return m_frame->LoginWith(account);
  }

  // One page printed as the plug-in prints it, from a thread of its own
  // while this thread runs the interface.
  void Print(const std::u16string& name) {
    const std::string bytes = PageImage(QString::fromStdU16String(name));
    const std::string path = WritePageFile(m_scratch, "page" + std::to_string(m_printed++) + ".png", bytes);
    std::atomic<bool> done{false};
    std::thread plugin([&] {
      CPipeClient client(m_pipe, geteuid());
      const auto dm = A4Portrait300();
      platform::SealedFile page = SealedPage(bytes);
      // The answer to the end is what the pipe tests check; here the list.
      if (client.SendStartDoc(name, 7, dm) && client.SendStartPage(dm)) {
        if (client.SendEndPage(Utf8ToUtf16(path), page.Fd(), dm)) client.SendEndDoc(dm);
      }
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 60000));
    plugin.join();
  }

  std::vector<OutboxEntry> Outbox() { return m_frame->GetSession().GetOutbox(); }
  bool HasState(const char* document, OutboxEntry::State state) {
    for (const OutboxEntry& e : Outbox()) {
      if (e.document == document && e.state == state) return true;
    }
    return false;
  }
  bool Logged(const QString& text) {
    for (const CLogEntry& e : m_frame->GetEventLog().Entries()) {
      if (e.text == text) return true;
    }
    return false;
  }
  bool LoggedStart(const QString& prefix) {
    for (const CLogEntry& e : m_frame->GetEventLog().Entries()) {
      if (e.text.startsWith(prefix)) return true;
    }
    return false;
  }
  void SelectOutbox() {
    QTreeWidgetItem* documents = m_frame->GetTree()->topLevelItem(0)->child(0);
    ASSERT_NE(documents, nullptr);
    QTreeWidgetItem* outbox = documents->child(documents->childCount() - 1);
    ASSERT_EQ(outbox->text(0), Str(COutboxView::kCategoryText));
    m_frame->GetTree()->setCurrentItem(outbox);
    ASSERT_EQ(m_frame->GetCurrentCategory(), kCatOutbox);
  }
  QString Cell(int row, uint32_t headerId) {
    const CGridColumns& columns = m_frame->GetGrid()->GetColumns();
    for (int i = 0; i < columns.LeafCount(); ++i) {
      if (QString::fromStdU16String(columns.Leaf(i).HeaderText) != Str(headerId)) continue;
      GridViewCellValueEventArgs args;
      if (!m_frame->CellValue(row, i, args)) return QStringLiteral("<none>");
      return QString::fromStdU16String(args.Text);
    }
    return QStringLiteral("<no column>");
  }
  int ColumnOf(uint32_t headerId) {
    const CGridColumns& columns = m_frame->GetGrid()->GetColumns();
    for (int i = 0; i < columns.LeafCount(); ++i) {
      if (QString::fromStdU16String(columns.Leaf(i).HeaderText) == Str(headerId)) return i;
    }
    return -1;
  }
  void ClickCell(int row, int column) {
    QApplication::processEvents();
    const QRect cell = m_frame->GetGrid()->CellRect(column, row);
    ASSERT_FALSE(cell.isEmpty()) << "cell " << row << "," << column << " not shown";
    QTest::mouseClick(m_frame->GetGrid()->viewport(), Qt::LeftButton, {}, cell.center());
  }
  // The tooltip's last line while count jobs wait; none while none do.
  static QString WaitingLine(int count) { return FormatResourceText(Str(323), {QString::number(count)}); }
  bool TrayTellsWaiting(int count) const {
    const QString text = m_frame->GetTray().GetText();
    if (count > 0) return text.endsWith("\n" + WaitingLine(count));
    for (int n = 1; n < 100; ++n)
      if (text.contains(WaitingLine(n))) return false;
    return true;
  }

  std::string m_scratch;
  std::string m_pipe;
  int m_printed = 0;
  std::unique_ptr<CMainFrame> m_frame;
};

// A refused job, then the server comes back answering no upload: the second
// job's upload times out and it waits to be tried again.
TEST_F(OutboxViewTest, ListsAKeptAndARefusedJobAndDeleteAsksFirst) {
  auto refusing = std::make_unique<CServerProcess>(std::vector<std::string>{"--refuse-upload"});
  ASSERT_TRUE(refusing->Start());
  const uint16_t port = refusing->Port();
  // The log's columns as a user would have widened them.
  CLogColumnState& log = GetSettings().MainFrame.LogView;
  log.Columns.resize(2);
  log.Columns[0].Width = 150;
  log.Columns[1].Order = 1;
  log.Columns[1].Width = 700;
  CMainFrame& frame = MakeFrame(port);
  frame.resize(1280, 640);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  EXPECT_TRUE(TrayTellsWaiting(0)) << frame.GetTray().GetText().toStdString();
  ASSERT_TRUE(LogIn());
  Print(u"季度报告.pdf");
  ASSERT_TRUE(PumpUntil([&] { return HasState("季度报告.pdf", OutboxEntry::State::kRefused); }));
  EXPECT_TRUE(Logged(Utf8("文档 '季度报告.pdf' 被服务器拒绝，保留在待上传列表中：refused with code 1")));

  refusing.reset();
  // Logged out the list stays at hand, alone in the tree.
  ASSERT_TRUE(PumpUntil([&] { return !frame.IsLoggedIn(); }));
  ASSERT_EQ(frame.GetTree()->topLevelItemCount(), 1);
  frame.GetTree()->setCurrentItem(frame.GetTree()->topLevelItem(0));
  EXPECT_EQ(frame.GetCurrentCategory(), kCatOutbox);
  EXPECT_EQ(frame.GetGrid()->GetRowCount(), 1);
  EXPECT_EQ(Cell(0, COutboxView::kDocumentColumn), Utf8("季度报告.pdf"));
  CServerProcess silent({"--silent", "1025"}, {}, port);
  ASSERT_TRUE(silent.Start());
  ASSERT_TRUE(PumpUntil([&] { return frame.GetClient().IsLoggedIn(); }));
  Print(u"会议纪要.docx");
  ASSERT_TRUE(PumpUntil([&] { return HasState("会议纪要.docx", OutboxEntry::State::kRetrying); }));
  EXPECT_TRUE(LoggedStart(Utf8("文档 '会议纪要.docx' 暂未上传，已保存在待上传列表中：the upload has not ended within")));
  // Never the done text for a job that is not on the server.
  EXPECT_FALSE(LoggedStart(Utf8("文档 '季度报告.pdf' 打印完成")));
  EXPECT_FALSE(LoggedStart(Utf8("文档 '会议纪要.docx' 打印完成")));
  ASSERT_TRUE(PumpUntil([&] { return frame.IsLoggedIn() && frame.GetTree()->topLevelItemCount() == 1; }));

  SelectOutbox();
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 2);
  const std::vector<OutboxEntry> entries = Outbox();
  struct Row {
    const char* document;
    const char* attempts;
    QString state;
  } rows[] = {
      {"季度报告.pdf", "1", FormatResourceText(Str(COutboxView::kRefused), {QString::fromStdString(entries[0].reason)})},
      {"会议纪要.docx", "1", FormatResourceText(Str(COutboxView::kRetrying), {QString::fromStdString(entries[1].reason)})},
  };
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Cell(r, COutboxView::kDocumentColumn), Utf8(rows[r].document));
    EXPECT_EQ(Cell(r, COutboxView::kPagesColumn), QStringLiteral("1"));
    EXPECT_EQ(Cell(r, COutboxView::kAttemptsColumn), QString::fromLatin1(rows[r].attempts));
    EXPECT_EQ(Cell(r, COutboxView::kStateColumn), rows[r].state);
    EXPECT_EQ(Cell(r, COutboxView::kKeptColumn),
              QDateTime::fromSecsSinceEpoch(entries[static_cast<size_t>(r)].keptAt).toString("yyyy/MM/dd HH:mm:ss"));
  }
  EXPECT_TRUE(rows[0].state.contains(QStringLiteral("refused")));
  EXPECT_TRUE(TrayTellsWaiting(2)) << frame.GetTray().GetText().toStdString();
  QApplication::processEvents();
  EXPECT_TRUE(frame.grab().save(QDir(VEXA_SCREENSHOT_DIR).filePath("outbox-window.png")));

  // Delete asks; No keeps the job, Yes deletes it and closes it in the log.
  const int remove = ColumnOf(COutboxView::kDeleteAction);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    QString asked;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      asked = box->text();
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    ClickCell(1, remove);
    EXPECT_EQ(asked, FormatResourceText(Str(COutboxView::kDeleteQuestion), {Utf8("会议纪要.docx")}));
    ASSERT_TRUE(PumpUntil([&] { return frame.GetGrid()->GetRowCount() == (yes ? 1 : 2); }));
    EXPECT_EQ(Outbox().size(), yes ? 1u : 2u);
  }
  EXPECT_EQ(frame.GetEventLog().Entries().back().text,
            Utf8("文档 '会议纪要.docx' 已删除，未上传：deleted by the user in the window"));
  EXPECT_EQ(Cell(0, COutboxView::kDocumentColumn), Utf8("季度报告.pdf"));
  EXPECT_TRUE(TrayTellsWaiting(1)) << frame.GetTray().GetText().toStdString();
}

// A refused job is not tried again by itself, even by a server that would
// take it; send now uploads it once, and the list and the tooltip empty.
TEST_F(OutboxViewTest, SendNowUploadsARefusedJobOnlyWhenAsked) {
  auto refusing = std::make_unique<CServerProcess>(std::vector<std::string>{"--refuse-upload"});
  ASSERT_TRUE(refusing->Start());
  const uint16_t port = refusing->Port();
  CMainFrame& frame = MakeFrame(port);
  ASSERT_TRUE(LogIn());
  Print(u"Refused once");
  ASSERT_TRUE(PumpUntil([&] { return HasState("Refused once", OutboxEntry::State::kRefused); }));
  refusing.reset();
  CServerProcess taking({}, {}, port);
  ASSERT_TRUE(taking.Start());
  ASSERT_TRUE(PumpUntil([&] { return frame.IsLoggedIn() && frame.GetTree()->topLevelItemCount() == 1; }));
  QTest::qWait(500);
  EXPECT_TRUE(HasState("Refused once", OutboxEntry::State::kRefused));
  EXPECT_EQ(taking.Count("1025 "), 0u);

  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  SelectOutbox();
  ASSERT_EQ(frame.GetGrid()->GetRowCount(), 1);
  ClickCell(0, ColumnOf(COutboxView::kSendAction));
  ASSERT_TRUE(PumpUntil([&] { return frame.GetGrid()->GetRowCount() == 0 && Outbox().empty(); }));
  EXPECT_EQ(taking.Count("1025 "), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Logged(Utf8("待上传的文档 'Refused once' 已上传")); }));
  EXPECT_TRUE(TrayTellsWaiting(0)) << frame.GetTray().GetText().toStdString();
}

// View opens the kept package in the print job form; closing the form
// leaves the kept job whole.
TEST_F(OutboxViewTest, ViewShowsTheKeptPagesAndLeavesTheJob) {
  auto refusing = std::make_unique<CServerProcess>(std::vector<std::string>{"--refuse-upload"});
  ASSERT_TRUE(refusing->Start());
  CMainFrame& frame = MakeFrame(refusing->Port());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_TRUE(LogIn());
  Print(u"Look at me");
  ASSERT_TRUE(PumpUntil([&] { return HasState("Look at me", OutboxEntry::State::kRefused); }));
  ASSERT_TRUE(PumpUntil([&] { return frame.GetTree()->topLevelItemCount() == 1; }));
  SelectOutbox();
  ClickCell(0, ColumnOf(COutboxView::kViewAction));
  CJobform* form = frame.FindJobForm(CPrintJobform::kDialogId);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(frame.GetTabBar()->tabText(frame.GetTabBar()->currentIndex()), QStringLiteral("Look at me"));
  EXPECT_TRUE(form->ErrorText().isEmpty()) << form->ErrorText().toStdString();
  EXPECT_EQ(form->Ticket().FixedPages.GetCount(), 1u);
  EXPECT_EQ(form->Ticket().DocName, u"Look at me");
  const std::string package = Outbox().front().packagePath;
  frame.GetTabBar()->tabCloseRequested(frame.GetTabBar()->currentIndex());
  EXPECT_EQ(frame.FindJobForm(CPrintJobform::kDialogId), nullptr);
  EXPECT_TRUE(std::filesystem::exists(package));
  EXPECT_EQ(Outbox().size(), 1u);
}

}  // namespace
