// The login dialog: what it starts with, the locked type, the focus rule,
// the two tips, and the record it hands back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "resources/LanguagePack.h"
#include "settings/Settings.h"
#include "ui/BannerCtrl.h"
#include "ui/LoginDlg.h"
#include "ui/TaskDialog.h"

namespace {

// The dialog reads the process-wide settings, so SetUp puts a known account there before each
// test. Tests reach the controls by object name: id1004 is the identifier, id1005 the password,
// id1016 the account type, id1000 the save-password box and id1001 the automatic login.
class LoginDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectBuiltinResources();
    CAccountSettings& account = GetSettings().Account;
    account = CAccountSettings();
    account.ID = u"zhangwei";
    account.Password = u"stored secret";
    account.AccType = 4;
    // Server strings replace the type names in the combo box, so those left by an earlier test
    // would change the expected lists.
    GetSettings().ResStrings.Clear();
  }
  template <class T>
  static T* Child(const CLoginDlg& dlg, const char* name) {
    // findChild gives null when the name is missing and also when the widget is of another type
    // than T.
    return dlg.Dialog()->findChild<T*>(QString::fromLatin1(name));
  }
  static QStringList TypeTexts(const CLoginDlg& dlg) {
    QStringList texts;
    auto* combo = Child<QComboBox>(dlg, "id1016");
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
  }
};

TEST_F(LoginDlgTest, StartsFromTheSettingsWithAnEmptyPassword) {
  CLoginDlg dlg;
  // The password is dropped in the constructor already, before any control exists.
  EXPECT_TRUE(dlg.m_account.Password.empty());
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(Child<QLineEdit>(dlg, "id1004")->text(), QStringLiteral("zhangwei"));
  EXPECT_TRUE(Child<QLineEdit>(dlg, "id1005")->text().isEmpty());
  EXPECT_EQ(Child<QLineEdit>(dlg, "id1005")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Child<QCheckBox>(dlg, "id1000")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(dlg, "id1001")->isChecked());
  EXPECT_EQ(TypeTexts(dlg), QString::fromUtf8("ID,帐号,卡号,用户代码,用户名").split(','));
  EXPECT_EQ(Child<QComboBox>(dlg, "id1016")->currentData().toInt(), 4);
  auto* banner = Child<CBannerCtrl>(dlg, "id1003");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->Heading(), QString::fromUtf8("用户登录"));
  EXPECT_EQ(banner->Description(), QString::fromUtf8("连接并登录打印管理服务器"));
  EXPECT_EQ(GetSettings().Account.Password, u"stored secret");  // the settings keep theirs
}

// A stored type outside the five in the list, such as 9 or -1, falls back to 0. The lock disables
// the box even after that fallback, as the last case shows.
TEST_F(LoginDlgTest, TypeSelectionAndLock) {
  struct Case {
    int32_t stored;
    int32_t locked;
    int selectedType;
    bool enabled;
  } cases[] = {{2, 1, 2, false}, {2, 0, 2, true}, {9, 0, 0, true}, {-1, 1, 0, false}};
  for (const Case& c : cases) {
    GetSettings().Account.AccType = c.stored;
    GetSettings().Account.LockAccType = c.locked;
    CLoginDlg dlg;
    ASSERT_TRUE(dlg.Create());
    auto* combo = Child<QComboBox>(dlg, "id1016");
    EXPECT_EQ(combo->currentData().toInt(), c.selectedType) << c.stored;
    EXPECT_EQ(combo->isEnabled(), c.enabled) << c.stored;
  }
}

TEST_F(LoginDlgTest, ServerTextsReplaceTypeNamesUnlessEmpty) {
  CResString card;
  card.Name = u"IDS_CARDNO";
  card.Value = u"校园卡号";
  card.LangID = static_cast<int32_t>(CUISettings::DefaultLangID());
  GetSettings().ResStrings.Add(card);
  // This entry has a name but no value, so the built-in user name text has to stay.
  CResString empty;
  empty.Name = u"IDS_USERNAME";
  GetSettings().ResStrings.Add(empty);
  CLoginDlg dlg;
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(TypeTexts(dlg), QString::fromUtf8("ID,帐号,校园卡号,用户代码,用户名").split(','));
}

TEST_F(LoginDlgTest, FocusGoesToThePasswordOnlyWithVisibleCheckBoxesAndAnIdentifier) {
  struct Case {
    bool hide;
    std::u16string id;
    bool passwordFocused;
  } cases[] = {{false, u"zhangwei", true}, {true, u"zhangwei", false}, {false, u"", false}};
  for (const Case& c : cases) {
    GetSettings().Account.ID = c.id;
    CLoginDlg dlg;
    dlg.m_hideCheckBoxes = c.hide;
    ASSERT_TRUE(dlg.Create());
    dlg.Dialog()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.Dialog()));
    // focusWidget() names the dialog's focus child even while the window is not active, so the
    // result does not depend on the window manager.
    EXPECT_EQ(dlg.Dialog()->focusWidget() == Child<QLineEdit>(dlg, "id1005"), c.passwordFocused) << c.hide;
    EXPECT_EQ(Child<QCheckBox>(dlg, "id1000")->isVisible(), !c.hide);
    EXPECT_EQ(Child<QCheckBox>(dlg, "id1001")->isVisible(), !c.hide);
  }
}

TEST_F(LoginDlgTest, EmptyBoxesShowTheirTipAndKeepTheDialogOpen) {
  struct Case {
    QString id, password;
    const char* box;
    const char* title;
    const char* text;
  } cases[] = {
      {QString(), QStringLiteral("pw"), "id1004", "错误", "请输入用户标识"},
      {QStringLiteral("zhangwei"), QString(), "id1005", "错误", "请输入密码"},
  };
  for (const Case& c : cases) {
    CLoginDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.Dialog()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.Dialog()));
    Child<QLineEdit>(dlg, "id1004")->setText(c.id);
    Child<QLineEdit>(dlg, "id1005")->setText(c.password);
    dlg.OnOK();
    auto* box = Child<QLineEdit>(dlg, c.box);
    EXPECT_TRUE(dlg.Dialog()->isVisible());
    // QDialog::Rejected is 0 as well, so only the visibility check above tells an open dialog from
    // a cancelled one.
    EXPECT_EQ(dlg.Dialog()->result(), 0);
    EXPECT_TRUE(dlg.Tip().isVisible()) << c.box;
    EXPECT_EQ(dlg.Tip().Control(), box);
    EXPECT_EQ(dlg.Tip().Title(), QString::fromUtf8(c.title));
    EXPECT_EQ(dlg.Tip().Text(), QString::fromUtf8(c.text));
    // The tip points at the middle of the box in screen coordinates, so the expected point is
    // mapped from the box.
    EXPECT_EQ(dlg.Tip().Anchor(), box->mapToGlobal(box->rect().center()));
    EXPECT_EQ(dlg.Dialog()->focusWidget(), box);
    EXPECT_TRUE(dlg.Tip().HideTimer().isActive());
    // QTimer counts in milliseconds: the tip hides after five seconds.
    EXPECT_EQ(dlg.Tip().HideTimer().interval(), 5000);
  }
}

TEST_F(LoginDlgTest, OkHandsBackTheTypedRecordWithTheSelectedType) {
  CLoginDlg dlg;
  ASSERT_TRUE(dlg.Create());
  Child<QLineEdit>(dlg, "id1004")->setText(QStringLiteral("C0012"));
  Child<QLineEdit>(dlg, "id1005")->setText(QStringLiteral("secret"));
  // The settings hold type 4; choosing index 2 has to come back as type 2 in m_account.
  Child<QComboBox>(dlg, "id1016")->setCurrentIndex(2);
  Child<QCheckBox>(dlg, "id1001")->setChecked(true);
  dlg.OnOK();
  EXPECT_EQ(dlg.Dialog()->result(), QDialog::Accepted);
  EXPECT_EQ(dlg.m_account.ID, u"C0012");
  EXPECT_EQ(dlg.m_account.Password, u"secret");
  EXPECT_EQ(dlg.m_account.AccType, 2);
  EXPECT_EQ(dlg.m_account.AutoLogin, 1);
  EXPECT_FALSE(dlg.Tip().isVisible());
}

TEST_F(LoginDlgTest, AfterARefusalTheDialogComesBackAsTypedWithoutThePassword) {
  // A copy of the settings' account with the typed values put over it. Given to the constructor,
  // it takes the place of the settings, but its password is still not shown.
  CAccountSettings typed = GetSettings().Account;
  typed.ID = u"C0012";
  typed.Password = u"wrong";
  typed.AccType = 2;
  typed.AutoLogin = 1;
  typed.SavePassword = 0;
  CLoginDlg dlg(nullptr, typed);
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(Child<QLineEdit>(dlg, "id1004")->text(), QStringLiteral("C0012"));
  EXPECT_TRUE(Child<QLineEdit>(dlg, "id1005")->text().isEmpty());
  EXPECT_EQ(Child<QComboBox>(dlg, "id1016")->currentData().toInt(), 2);
  EXPECT_TRUE(Child<QCheckBox>(dlg, "id1001")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(dlg, "id1000")->isChecked());
}

TEST_F(LoginDlgTest, ThePrintTimeDialogNamesTheDocumentAndLeavesNoGap) {
  // Two dialogs are measured side by side, one with the check boxes and one with the document's
  // row instead.
  CLoginDlg full;
  ASSERT_TRUE(full.Create());
  CLoginDlg printTime;
  printTime.m_hideCheckBoxes = true;
  printTime.m_document = QStringLiteral("report.docx");
  ASSERT_TRUE(printTime.Create());
  auto* label = Child<QLabel>(printTime, "document");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().contains(QStringLiteral("'report.docx'"))) << label->text().toStdString();
  // Without m_document the label is not created at all, so it takes no row.
  EXPECT_EQ(Child<QLabel>(full, "document"), nullptr);
  // Without the two check-box rows the dialog is shorter by the rows and
  // their spacing, less the document's row.
  auto* fields = full.Dialog()->findChild<QFormLayout*>(QStringLiteral("fields"));
  ASSERT_NE(fields, nullptr);
  const int rows = 2 * (Child<QCheckBox>(full, "id1000")->sizeHint().height() + fields->spacing());
  const int document = label->sizeHint().height() + fields->spacing();
  // With a check box of 20, a label of 16 and a spacing of 6, rows is 52 and document is 22, so
  // the print-time dialog must be at least 29 shorter. The 1 allows for rounding.
  EXPECT_LE(printTime.Dialog()->sizeHint().height(), full.Dialog()->sizeHint().height() - rows + document + 1);
}

}  // namespace
