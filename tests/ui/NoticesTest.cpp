// Result codes as messages, task dialogs and where a notice goes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "tests/ui/ModalHelper.h"
#include "ui/Notices.h"
#include "ui/NotifyIcon.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

namespace {

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override { SelectBuiltinResources(); }
};

TEST_F(NoticesTest, ResultCodesMapToTheirMessages) {
  const struct {
    uint32_t code;
    uint32_t id;
  } cases[] = {{1281, 181}, {1286, 181}, {1283, 180}, {1284, 178}, {1285, 179}, {1288, 132}, {0, 132}, {8388608, 132}};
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
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_TRUE(box);
      title = box->windowTitle();
      icon = box->icon();
      parent = box->parentWidget();
      if (c.tick) box->checkBox()->setChecked(true);
      box->button(c.press)->click();
    });
    bool verified = !c.tick;
    EXPECT_EQ(ShowTaskDialog(config, &verified), c.result);
    EXPECT_EQ(verified, c.tick);
    EXPECT_EQ(title, QString::fromUtf8("Qorvane自助文印系统客户端"));
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(parent, &owner);
  }
}

TEST_F(NoticesTest, ResultGoesToADialogWhileTheWindowShowsElseToABalloon) {
  CNotifyIcon tray;
  tray.SetVisible(true);
  QWidget window;
  ShowResultCode(1285, &window, tray);  // hidden window
  EXPECT_EQ(tray.GetBalloonCount(), 1);
  EXPECT_EQ(tray.GetShownTitle(), QString::fromUtf8("Qorvane自助文印系统客户端"));
  EXPECT_EQ(tray.GetShownText(), QString::fromUtf8("用户名或密码错误"));
  EXPECT_EQ(tray.BalloonTipIcon(), CNotifyIcon::kIconWarning);

  window.show();
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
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
  EXPECT_EQ(tray.GetBalloonCount(), 1);
}

}  // namespace
