// Result codes as messages, task dialogs and where a notice goes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "platform/UserPaths.h"
#include "protocol/ResponseCodes.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "tests/ui/ModalHelper.h"
#include "ui/Notices.h"
#include "ui/NotifyIcon.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"
#include "ui/EventLog.h"
#include "ui/OutboxView.h"
#include "ui/WindowPrompts.h"

namespace {

// The chosen language is shared by the whole process, and one test below switches it. Selecting
// the built-in resources before each test keeps the expected Chinese texts valid whatever ran
// earlier, even a test that stopped halfway.
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override { SelectBuiltinResources(); }
};

TEST_F(NoticesTest, ResultCodesMapToTheirMessages) {
  const struct {
    uint32_t code;
    uint32_t id;
  } cases[] = {{1281, 181}, {1286, 181}, {1283, 180}, {1284, 178}, {1285, 179}, {1288, 132}, {0, 132}, {8388608, 132}};
  // Several codes may share one message, as 1281 and 1286 share 181. The rows 0 and 8388608 pin
  // the fallback: a code without a message of its own gets 132, the same as 1288. The streamed
  // code names the failing row.
  for (const auto& c : cases) EXPECT_EQ(ResultMessageId(c.code), c.id) << c.code;
}

TEST_F(NoticesTest, TaskDialogReturnsThePressedButtonAndTheCheckBox) {
  struct Case {
    CTaskDialogConfig::Buttons buttons;
    QMessageBox::StandardButton press;
    bool tick;
    int result;
  } cases[] = {
      {CTaskDialogConfig::kOk, QMessageBox::Ok, false, kIdOk},
      {CTaskDialogConfig::kYesNo, QMessageBox::Yes, false, kIdYes},
      {CTaskDialogConfig::kYesNo, QMessageBox::No, true, kIdNo},
  };
  // The owner has a title of its own so that the title check below can tell the dialog's title
  // from one taken over from its parent.
  QWidget owner;
  owner.setWindowTitle(QStringLiteral("owner"));
  owner.show();
  for (const Case& c : cases) {
    CTaskDialogConfig config;
    config.mainInstruction = GetResourceInstance().String(137);
    config.buttons = c.buttons;
    config.icon = CTaskDialogConfig::kInformation;
    config.owner = &owner;
    config.verificationText = GetResourceInstance().String(185);
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    // Scheduled before ShowTaskDialog, because that call blocks until a button is pressed. The
    // timer fires inside the dialog's own event loop, looks every 10 ms and gives up after about
    // two seconds. The locals captured by reference are still alive then, as this pass of the loop
    // is waiting in the call.
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_TRUE(box);
      // Title, icon and parent are copied while the box is open, since the box may be gone once
      // the call has returned.
      title = box->windowTitle();
      icon = box->icon();
      parent = box->parentWidget();
      if (c.tick) box->checkBox()->setChecked(true);
      // The click ends the modal loop, so it has to come last, after the tick and the reads.
      box->button(c.press)->click();
    });
    // Starts as the opposite of the expected value, so the check fails if the dialog leaves it
    // alone. For the OK row it goes in as true and must come back false, which also shows that the
    // value passed in does not tick the box beforehand.
    bool verified = !c.tick;
    EXPECT_EQ(ShowTaskDialog(config, &verified), c.result);
    EXPECT_EQ(verified, c.tick);
    // No title is set in the config, so this is the dialog's default, taken from the built-in
    // resources.
    EXPECT_EQ(title, QString::fromUtf8("Qorvane自助文印系统客户端"));
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(parent, &owner);
  }
}

TEST_F(NoticesTest, ResultGoesToADialogWhileTheWindowShowsElseToABalloon) {
  CNotifyIcon tray;
  tray.SetVisible(true);
  QWidget window;
  // The window has not been shown yet, so the result must go to the tray. Code 1285 maps to
  // message 179, the text expected below. No modal action is scheduled, as no dialog should open.
  ShowResultCode(1285, &window, tray);  // hidden window
  EXPECT_EQ(tray.GetBalloonCount(), 1);
  EXPECT_EQ(tray.GetShownTitle(), QString::fromUtf8("Qorvane自助文印系统客户端"));
  EXPECT_EQ(tray.GetShownText(), QString::fromUtf8("用户名或密码错误"));
  EXPECT_EQ(tray.BalloonTipIcon(), CNotifyIcon::kIconWarning);

  window.show();
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // From here the window is visible and ShowResultCode blocks in a dialog, so the answer to it
  // must be queued first.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_TRUE(box);
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  ShowResultCode(1288, &window, tray);
  EXPECT_EQ(text, QString::fromUtf8("用户名或密码错误，登录失败"));
  EXPECT_EQ(icon, QMessageBox::Warning);
  // Still the one balloon from the hidden window: the dialog takes the place of a balloon and does
  // not add to it.
  EXPECT_EQ(tray.GetBalloonCount(), 1);
}

// One closing line per job, worded by its outcome in both languages; the
// done text only for a job the server holds.
TEST_F(NoticesTest, EachJobOutcomeHasItsClosingLine) {
  // Builds one finished job. The defaults describe a job that did not come from the outbox, is not
  // kept there and has no server answer, so a row names just what differs.
  auto outcome = [](JobOutcome::Code code, const char* reason, bool fromOutbox = false, bool inOutbox = false,
                    CommandResult result = {}) {
    JobOutcome o;
    o.code = code;
    o.document = "报告.pdf";
    o.reason = reason;
    o.fromOutbox = fromOutbox;
    o.inOutbox = inOutbox;
    o.result = result;
    return o;
  };
  using Code = JobOutcome::Code;
  // Reasons appear word for word in both languages, while a kept refusal takes its ending from the
  // server's code and is therefore translated. That row's reason, "the server refused the upload",
  // must appear in neither text.
  const struct {
    JobOutcome outcome;
    const char* zh;
    const char* en;
  } cases[] = {
      {outcome(Code::kUploaded, ""), "文档 '报告.pdf' 打印完成", "Document '报告.pdf' done"},
      {outcome(Code::kUploaded, "", true), "待上传的文档 '报告.pdf' 已上传", "Waiting document '报告.pdf' uploaded"},
      {outcome(Code::kKept, "nobody is logged in", false, true),
       "文档 '报告.pdf' 暂未上传，已保存在待上传列表中：nobody is logged in",
       "Document '报告.pdf' is not uploaded yet and waits in the upload list: nobody is logged in"},
      // Refused by the server and kept: the server's own answer.
      {outcome(Code::kRefused, "the server refused the upload", true, true, CommandResult::Refused(response::kWrongPassword)),
       "文档 '报告.pdf' 被服务器拒绝，保留在待上传列表中：用户名或密码错误",
       "Document '报告.pdf' was refused by the server and stays in the upload list: Wrong user name or password"},
      // Refused and gone (a bound, a failed page): the session's reason.
      {outcome(Code::kRefused, "the outbox holds 200 jobs"), "文档 '报告.pdf' 未能上传：the outbox holds 200 jobs",
       "Document '报告.pdf' was not uploaded: the outbox holds 200 jobs"},
      {outcome(Code::kCancelled, "nobody logged in"), "文档 '报告.pdf' 已取消，未上传：nobody logged in",
       "Document '报告.pdf' was cancelled, not uploaded: nobody logged in"},
      {outcome(Code::kDiscarded, "deleted by the user"), "文档 '报告.pdf' 已删除，未上传：deleted by the user",
       "Document '报告.pdf' was discarded, not uploaded: deleted by the user"},
  };
  const QString done = QString::fromUtf8("打印完成");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zh);
    // Asserted because the texts below mean nothing in the wrong language. Chinese (0x0804) is
    // built in, whereas English (0x0409) has to come from a language pack, so this test needs that
    // pack to be found.
    ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0804), LanguageSelection::kBuiltin);
    const QString zh = CWindowPrompts::ClosingText(c.outcome);
    EXPECT_EQ(zh, QString::fromUtf8(c.zh));
    // Guards the rule apart from the exact wording. The first row, a direct upload, contains the
    // done text; the second was also uploaded but came from the outbox, and says 已上传 instead.
    EXPECT_EQ(zh.contains(done), c.outcome.Uploaded() && !c.outcome.fromOutbox);
    ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0409), LanguageSelection::kPack);
    EXPECT_EQ(CWindowPrompts::ClosingText(c.outcome), QString::fromUtf8(c.en));
  }
  // The loop ends in English, and the log lines below are expected in Chinese.
  SelectBuiltinResources();

  // The prompts log it, and a refused login, as lines of their own.
  CNotifyIcon tray(nullptr, [] { return false; });
  CEventLog log([] { return 500; });
  QWidget window;
  CWindowPrompts prompts({tray, log, &window});
  // Row 2 is the kept job, so the log entry must equal the closing line checked above.
  prompts.LogOutcome(cases[2].outcome);
  prompts.LogLoginFailure(CommandResult::Refused(response::kNoSuchUser));
  // Asserted, not just expected, because the next two lines index into the entries.
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[0].text, QString::fromUtf8(cases[2].zh));
  // A fixed prefix followed by the message for the refusal code, so the log shows words and not a
  // number.
  EXPECT_EQ(log.Entries()[1].text, QString::fromUtf8("登录失败：用户账户不存在"));
}

// The upload list's state cell: the state, the reason where there is one,
// and a job kept past the age bound marked as old whatever its state.
TEST_F(NoticesTest, OutboxStateCellsSayTheStateTheReasonAndOldAge) {
  using State = OutboxEntry::State;
  // The cell is put together in a fixed order: state, then a colon and the reason if it is not
  // empty, then the age mark. The last row has all three parts, and the waiting row marked old
  // shows that no colon appears without a reason.
  const struct {
    State state;
    const char* reason;
    bool old;
    const char* text;
  } cases[] = {
      {State::kWaiting, "", false, "等待上传"},
      {State::kSending, "", false, "正在上传"},
      {State::kRetrying, "the upload failed: timed out", false, "等待重试：the upload failed: timed out"},
      {State::kRefused, "refused with code 1", false, "服务器拒绝：refused with code 1"},
      {State::kDamaged, "its package cannot be read", false, "无法读取：its package cannot be read"},
      {State::kWaiting, "", true, "等待上传（已保存很久）"},
      {State::kRefused, "refused with code 1", true, "服务器拒绝：refused with code 1（已保存很久）"},
  };
  for (const auto& c : cases) {
    // A fresh entry for each row, so no reason or age mark carries over from the row before.
    OutboxEntry entry;
    entry.state = c.state;
    entry.reason = c.reason;
    entry.old = c.old;
    EXPECT_EQ(COutboxView::StateText(entry), QString::fromUtf8(c.text)) << c.text;
  }
}

}  // namespace
