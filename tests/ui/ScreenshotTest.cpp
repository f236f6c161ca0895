// Screenshots of the login dialog in both languages and of the progress
// dialog, written to the build tree's screenshot folder for a look.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include "resources/LanguagePack.h"
#include "settings/Settings.h"
#include "platform/UserPaths.h"
#include "settings/SettingsFile.h"
#include "ui/DialogLoader.h"
#include "ui/LoginDlg.h"
#include "ui/ProgressDialog.h"

namespace {

// QWidget::grab renders the widget itself, so windows lying over it on the screen do not show in
// the picture. The file format follows the suffix of the name. The function returns void because
// the ASSERT macros need that; a failure ends this function alone and marks the test failed.
void Save(QWidget& widget, const char* name) {
  const QString path = QDir(QStringLiteral(VEXA_SCREENSHOT_DIR)).filePath(QString::fromLatin1(name));
  const QPixmap shot = widget.grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

void ShootLogin(const char* name) {
  // GetSettings() is shared by the tests of the process, so the whole account is reset before the
  // two fields are set.
  GetSettings().Account = CAccountSettings();
  GetSettings().Account.ID = u"zhangwei";
  GetSettings().Account.AccType = 4;
  CLoginDlg dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.Dialog()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.Dialog()));
  // The field is found by its Qt object name, so renaming id1005 in the dialog breaks this line.
  dlg.Dialog()->findChild<QLineEdit*>(QStringLiteral("id1005"))->setText(QStringLiteral("secret"));
  Save(*dlg.Dialog(), name);
}

TEST(Screenshots, LoginDialogInChineseAndEnglish) {
  ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0804), LanguageSelection::kBuiltin);
  ShootLogin("login-zh.png");
  // Checking for kPack keeps a failed switch from being saved as an English picture with Chinese
  // texts.
  ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0409), LanguageSelection::kPack);
  ShootLogin("login-en.png");
  SelectBuiltinResources();
}

TEST(Screenshots, LoginDialogWithItsValidationTip) {
  ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0804), LanguageSelection::kBuiltin);
  // Unlike in ShootLogin, the account keeps its defaults, which gives OnOK an empty identifier to
  // complain about.
  GetSettings().Account = CAccountSettings();
  CLoginDlg dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.Dialog()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.Dialog()));
  dlg.OnOK();  // empty identifier
  ASSERT_TRUE(dlg.Tip().isVisible());
  // The tip is a window of its own: paint it over the dialog where it sits.
  QPixmap shot = dlg.Dialog()->grab();
  // A window's pos() is in screen coordinates; the grabbed dialog starts at (0, 0), so the tip's
  // position is mapped into the dialog.
  const QPoint at = dlg.Dialog()->mapFromGlobal(dlg.Tip().pos());
  // The canvas grows to the right and downwards when the tip sticks out: a 400 wide dialog with a
  // 200 wide tip at x = 350 needs 550.
  QPixmap canvas(qMax(shot.width(), at.x() + dlg.Tip().width()), qMax(shot.height(), at.y() + dlg.Tip().height()));
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawPixmap(0, 0, shot);
  painter.drawPixmap(at, const_cast<CInfoTipCtrl&>(dlg.Tip()).grab());
  // Painting has to end before the pixmap it draws on is saved.
  painter.end();
  const QString path = QDir(QStringLiteral(VEXA_SCREENSHOT_DIR)).filePath(QStringLiteral("login-tip-zh.png"));
  ASSERT_TRUE(canvas.save(path));
}

TEST(Screenshots, OtherDialogResources) {
  ASSERT_EQ(SelectLanguage(platform::ExecutablePath(), 0x0804), LanguageSelection::kBuiltin);
  for (uint32_t id : {100u, 201u, 202u, 203u, 205u, 206u}) {
    std::unique_ptr<QWidget> widget = LoadResourceWidget(id, nullptr);
    ASSERT_TRUE(widget) << id;
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    Save(*widget, ("dialog-" + std::to_string(id) + "-zh.png").c_str());
  }
}

TEST(Screenshots, ProgressDialog) {
  SelectLanguage(platform::ExecutablePath(), 0x0804);
  QWidget owner;
  owner.setWindowTitle(QString::fromUtf8("Qorvane自助文印系统客户端"));
  owner.resize(500, 300);
  owner.show();
  // The owner is declared first and so outlives the progress dialog that points to it.
  CProgressDialog progress(162, &owner);
  progress.SetPos(40);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.Window()));
  Save(*progress.Window(), "progress-zh.png");
}

}  // namespace
