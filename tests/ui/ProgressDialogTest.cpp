// The progress dialog: its owner, texts and bar, events pumped on text
// changes, and Cancel ending a command that waits for the server simulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "platform/TcpSocket.h"
#include "protocol/MessagePump.h"
#include "protocol/ResponseCodes.h"
#include "protocol/VexaUserClient.h"
#include "resources/LanguagePack.h"
#include "tests/protocol/ServerProcess.h"
#include "ui/MessagePumpHook.h"
#include "ui/ProgressDialog.h"

namespace {

// Runs CProgressDialog over a shown owner window. The constructor takes a resource number for the
// text, shows the window and disables the owner; the destructor gives the owner back its former
// state, so the tests use scopes to end a dialog. Cancel and Escape only raise a flag, and the
// code doing the work has to notice it. The last test joins the parts: a client command waits on
// this thread, the installed message pump delivers the click during the wait, and the raised flag
// ends the command.
class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectBuiltinResources();
    owner.setWindowTitle(QString::fromUtf8("Qorvane自助文印系统客户端"));
    owner.resize(600, 400);
    owner.show();
    // The centring check compares frame geometry, so the owner must really be on screen before a
    // dialog is placed over it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  }
  QWidget owner;
};

TEST_F(ProgressDialogTest, DisablesItsOwnerWhileItLivesAndShowsItsTexts) {
  {
    CProgressDialog progress(161, &owner);
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_TRUE(progress.Window()->isVisible());
    EXPECT_TRUE(progress.Window()->isEnabled());
    EXPECT_EQ(progress.Window()->windowTitle(), owner.windowTitle());
    EXPECT_EQ(progress.CancelButton()->text(), QString::fromUtf8("取消(&C)"));
    EXPECT_EQ(progress.Window()->findChild<QLabel*>()->text(), QString::fromUtf8("正在删除文件，请稍等..."));
    // Two pixels of slack, summed over x and y, allow for rounding when the sizes are halved.
    EXPECT_LE((progress.Window()->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
  }
  EXPECT_TRUE(owner.isEnabled());

  // An owner that was disabled already stays so.
  owner.setEnabled(false);
  { CProgressDialog progress(161, &owner); }
  EXPECT_FALSE(owner.isEnabled());
}

TEST_F(ProgressDialogTest, TheLongestEnglishTextIsShownWhole) {
  CProgressDialog progress(188, &owner);
  auto* label = progress.Window()->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  for (const char* text : {"Downloading the software update, please wait...", "Reprinting the document...",
                           "Downloading the document, please wait...", "Uploading (100%)..."}) {
    progress.SetText(QString::fromUtf8(text).toStdU16String());
    // heightForWidth is the height the text needs at the label's present width; more than the
    // label has would cut off a line.
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << text;
  }
}

TEST_F(ProgressDialogTest, OwnerIsTheTopLevelWindowOfAChild) {
  QWidget child(&owner);
  CProgressDialog progress(162, &child);
  EXPECT_EQ(progress.Owner(), &owner);
  EXPECT_FALSE(owner.isEnabled());
}

TEST_F(ProgressDialogTest, BarPositionStepAndMarquee) {
  CProgressDialog progress(163, &owner);
  auto* bar = progress.Window()->findChild<QProgressBar*>();
  progress.SetRange(0, 30);
  // SetPos returns the position it replaces, here the initial 0.
  EXPECT_EQ(progress.SetPos(20), 0);
  EXPECT_EQ(progress.GetPos(), 20);
  // No step size was set, so the default of 10 takes 20 to 30, which is still within the range.
  progress.Step();
  EXPECT_EQ(progress.GetPos(), 30);
  progress.Step();  // past the top: back to the bottom
  EXPECT_EQ(progress.GetPos(), 0);
  EXPECT_TRUE(progress.SetMarquee(true, 200));
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator. The real top must
  // be remembered meanwhile, as 30 has to return when the marquee ends.
  EXPECT_EQ(bar->maximum(), 0);
  progress.SetMarquee(false, 0);
  EXPECT_EQ(bar->maximum(), 30);
}

TEST_F(ProgressDialogTest, EscapeCancelsLikeTheButtonAndKeepsTheWindow) {
  CProgressDialog progress(161, &owner);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.Window()));
  EXPECT_EQ(progress.IsCancelled(), 0);
  QTest::keyClick(progress.Window(), Qt::Key_Escape);
  EXPECT_EQ(progress.IsCancelled(), 1);
  EXPECT_TRUE(progress.Window()->isVisible());
  EXPECT_EQ(progress.SetCancelled(0), 1);  // the exchange hands back the old flag
}

TEST_F(ProgressDialogTest, SettingTheTextProcessesPendingEvents) {
  CProgressDialog progress(162, &owner);
  bool ran = false;
  // A zero timer fires only when events are processed, and no event loop runs here, so ran turns
  // true only if SetText pumps.
  QTimer::singleShot(0, [&] { ran = true; });
  progress.SetText(u"正在上传 (50%)...");
  EXPECT_TRUE(ran);
  EXPECT_EQ(progress.Window()->findChild<QLabel*>()->text(), QString::fromUtf8("正在上传 (50%)..."));
}

TEST_F(ProgressDialogTest, CancelFailsACommandWaitingForTheServer) {
  // The server sits on the update for two seconds; Cancel must end the
  // wait long before.
  CServerProcess server({"--delay", "257=2000"});
  ASSERT_TRUE(server.Start());
  CVexaUserClient client;
  ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server.Port()), 16));
  CUserinfo user;
  ASSERT_EQ(client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user).Status(), response::kUserinfo);

  // UpdateUser blocks this thread, so without the pump neither the timer nor the click would
  // arrive before the answer. It is taken out again after the command.
  InstallInterfaceMessagePump();
  CProgressDialog progress(161, &owner);
  using Clock = std::chrono::steady_clock;
  // Set only inside the timer's callback; were that never run, the latency would count from the
  // clock's epoch and the limit below would normally fail.
  Clock::time_point clicked;
  // 200 ms falls well inside the two-second delay, so the click meets a command that is already
  // waiting.
  QTimer::singleShot(200, [&] {
    clicked = Clock::now();
    QTest::mouseClick(progress.CancelButton(), Qt::LeftButton);
  });
  const uint32_t status = client.UpdateUser(CVexaUserClient::MakeEmailChange(u"x@example.com"), user, progress);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count();
  SetThreadMessagePump(nullptr);
  EXPECT_EQ(status, response::kCancelled);
  EXPECT_EQ(progress.IsCancelled(), 1);
  std::printf("cancel to failed command: %lld ms\n", static_cast<long long>(latency));
  EXPECT_LT(latency, 1000);  // well before the server would answer
}

}  // namespace
