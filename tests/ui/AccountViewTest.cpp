// The account category: its seventeen rows, the link cells by the server's
// options, and the password and e-mail changes against the simulator.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "grid/VexaPrintDaemonView.h"
#include "protocol/PasswordDigest.h"
#include "resources/LanguagePack.h"
#include "settings/Settings.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AccountView.h"
#include "ui/NewPasswordDlg.h"

namespace {

class AccountViewTest : public CServerInterfaceTest {
 protected:
  // Values picked so that the raw and the shown form differ: the balance 12550 must appear as
  // 125.50, the date with zeros filled in, and the password masked.
  CUserinfo SampleUser() {
    CUserinfo user;
    user.Username = u"zhangwei";
    user.Birthday = DateStruct{1990, 5, 4};
    user.Balance = 12550;
    user.Email = u"zhangwei@example.com";
    user.Password = u"secret";
    return user;
  }
  // Parent for the views and dialogs. As a fixture member it outlives the locals of a test body,
  // so they are gone before their parent is.
  QWidget owner;
};

// Types the passwords into the new-password dialog and presses OK.
void FillPasswords(QWidget* dialog, const QString& old, const QString& fresh, const QString& again) {
  // The edits are found by object name, so these names must match the ones the dialog gives its
  // controls.
  dialog->findChild<QLineEdit*>(QStringLiteral("id1017"))->setText(old);
  dialog->findChild<QLineEdit*>(QStringLiteral("id1018"))->setText(fresh);
  dialog->findChild<QLineEdit*>(QStringLiteral("id1019"))->setText(again);
  // Clicking the real button runs the dialog's own checks, which calling accept() directly could
  // skip.
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

TEST_F(AccountViewTest, RowsShowLabelsAndFormattedValues) {
  CVexaUserClient client;
  CUserinfo user = SampleUser();
  CGlobaloption options;
  // The view is handed the user and the options once, and the tests below change both afterwards
  // and expect the view to show the change. It must therefore keep working on these same objects.
  CAccountView view(client, user, options, &owner);
  struct Case {
    int row;
    const char* label;
    const char* value;
  } cases[] = {
      {0, "用户名", "zhangwei"}, {5, "出生日期", "1990-05-04"}, {8, "帐户余额", "125.50"},
      {12, "电子邮件", "zhangwei@example.com"}, {13, "密码", "********"}, {16, "备注", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.Label(c.row), QString::fromUtf8(c.label)) << c.row;
    EXPECT_EQ(view.Value(c.row), QString::fromUtf8(c.value)) << c.row;
  }
  // Each valid row has a label, and the first row past the end gives an empty one instead of
  // failing.
  for (int row = 0; row < CAccountView::kRowCount; ++row) EXPECT_FALSE(view.Label(row).isEmpty()) << row;
  EXPECT_TRUE(view.Label(CAccountView::kRowCount).isEmpty());

  // A label the server replaced through its resource key.
  CResString text;
  text.Name = u"IDS_BALANCE";
  text.Value = u"余额（元）";
  text.LangID = CUISettings::DefaultLangID();
  GetSettings().ResStrings.Add(text);
  EXPECT_EQ(view.Label(8), QString::fromUtf8("余额（元）"));
  // The settings are shared by the whole process, so the replaced label has to go or it would show
  // up in later checks. The check before it is an EXPECT, which lets the test carry on to this
  // line even when it fails.
  GetSettings().ResStrings.Clear();

  // The server sends no password at all: still masked, never blank.
  user.Password.clear();
  EXPECT_EQ(view.Value(CAccountView::kPasswordRow), QStringLiteral("********"));
  // An empty member without a converter stays empty.
  user.Memo.clear();
  EXPECT_EQ(view.Value(16), QString());
}

// The password row is a link when local authentication is on or an address for changing the
// password is set, and the cases run through all four combinations. The e-mail row is a link in
// each case, and row 0 stands for the plain rows that never are.
TEST_F(AccountViewTest, LinkCellsFollowTheServerOptions) {
  CVexaUserClient client;
  CUserinfo user = SampleUser();
  CGlobaloption options;
  CAccountView view(client, user, options, &owner);
  struct Case {
    int32_t localAuthen;
    const char16_t* editPassword;
    bool passwordLink;
  } cases[] = {{0, u"", false}, {1, u"", true}, {0, u"https://print.example/password", true}, {1, u"x", true}};
  for (const Case& c : cases) {
    options.LocalAuthen = c.localAuthen;
    options.EditPassword = c.editPassword;
    for (int row : {CAccountView::kEmailRow, CAccountView::kPasswordRow, 0}) {
      GridViewCellValueEventArgs args;
      args.Row = row;
      args.Column = CAccountView::kLinkColumn;
      ASSERT_TRUE(view.OnCellValue(nullptr, &args));
      const bool link = row == CAccountView::kEmailRow || (row == CAccountView::kPasswordRow && c.passwordLink);
      EXPECT_EQ(args.Image, link ? CAccountView::kEditImage : GridViewCellValueEventArgs::kNoImage) << row;
      // The image and the no-content flag have to agree: a cell without a link must also be marked
      // as having nothing to draw.
      EXPECT_EQ((args.State & GridViewCellValueEventArgs::kNoContent) != 0, !link) << row;
    }
  }
}

// Each case breaks a single rule, and the tip must point at the edit to correct. In the last one
// "b" and "B" differ only in case, which must count as a mismatch.
TEST_F(AccountViewTest, NewPasswordDialogTipsKeepItOpen) {
  struct Case {
    const char* old;
    const char* fresh;
    const char* again;
    const char* tipAt;
    const char* tip;
  } cases[] = {
      {"", "b", "b", "id1017", "旧密码不能为空"},
      {"a", "", "", "id1018", "新密码不能为空"},
      {"a", "b", "B", "id1019", "两次输入的密码不匹配"},
  };
  for (const Case& c : cases) {
    CNewPasswordDlg dlg(&owner);
    ASSERT_TRUE(dlg.Create());
    dlg.Dialog()->show();
    FillPasswords(dlg.Dialog(), QString::fromUtf8(c.old), QString::fromUtf8(c.fresh), QString::fromUtf8(c.again));
    EXPECT_TRUE(dlg.Dialog()->isVisible()) << c.tipAt;
    EXPECT_EQ(dlg.Tip().Control()->objectName(), QString::fromLatin1(c.tipAt));
    EXPECT_EQ(dlg.Tip().Text(), QString::fromUtf8(c.tip));
  }
}

TEST_F(AccountViewTest, PasswordChangeSucceedsAndIsRefusedWithTheOldPasswordWrong) {
  // Spelled out: GCC finds a braced list ambiguous with the deleted copy.
  CLoggedInServer server(std::vector<std::pair<std::string, std::string>>{
      {"<GlobalOptions>", "<GlobalOptions><LocalAuthen>1</LocalAuthen>"}});
  ASSERT_TRUE(server.Start());
  CGlobaloption options;
  ASSERT_TRUE(server.client.QueryGlobalOptions(options, GetNullProgress()));
  // Makes sure the option put into the fixture text really reached the client, since the password
  // change below is meant to run with local authentication on.
  ASSERT_EQ(options.LocalAuthen, 1);
  CUserinfo user = server.user;
  // A marker that differs from the server's memo, so that a replaced record can be told from an
  // untouched one.
  user.Memo = u"before";
  std::vector<uint32_t> shown;
  // The first callback receives the codes of refused requests. The second, which opens web pages,
  // stays empty because this test follows no link.
  CAccountView view(server.client, user, options, &owner, {[&](uint32_t code) { shown.push_back(code); }, {}});

  {
    // The handler is called for the password dialog and for the message box after it. Only the
    // dialog named Dialog205 has passwords to fill in, and the press on OK then closes the
    // message.
    CDialogAnswers answers([](QWidget* w) {
      if (w->objectName() == QLatin1String("Dialog205")) FillPasswords(w, "secret", "n3w", "n3w");
      Press(w, QMessageBox::Ok);
    });
    EXPECT_TRUE(view.ChangePassword());
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], QString::fromUtf8("成功修改了用户密码"));
  }
  EXPECT_EQ(user.Memo, u"test account");  // the server's record replaced ours
  EXPECT_TRUE(shown.empty());
  // The digests went to the server: the new password now logs in.
  CVexaUserClient again;
  ASSERT_TRUE(again.Connect(platform::LoopbackAddress(server.server.Port()), 16));
  CUserinfo relogged;
  // A separate client logs in with the new password, which proves that the server stored the
  // change and not just that it answered with success.
  EXPECT_EQ(again.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"n3w"), relogged).Status(), response::kUserinfo);

  // The old password is no longer right: refused, shown, nothing replaced.
  user.Memo = u"kept";
  {
    // "secret" stopped being valid with the change to "n3w" above, so the dialog accepts the input
    // and it is the server that refuses it. No message box is pressed here, as none should appear.
    CDialogAnswers answers([](QWidget* w) {
      if (w->objectName() == QLatin1String("Dialog205")) FillPasswords(w, "secret", "other", "other");
    });
    EXPECT_FALSE(view.ChangePassword());
    EXPECT_TRUE(answers.messages.empty());
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], response::kWrongPassword);
  EXPECT_EQ(user.Memo, u"kept");
  // Both attempts are counted, the refused one too, so the refusal came from the server and not
  // from a check on the client's side.
  EXPECT_EQ(server.server.Count("257 flags=1"), 2u);
}

TEST_F(AccountViewTest, ClicksOnLinkCells) {
  CLoggedInServer server;
  ASSERT_TRUE(server.Start());
  CUserinfo user = server.user;
  CGlobaloption options;  // LocalAuthen 0
  std::vector<QUrl> opened;
  // Records the address and reports success, so the test never starts a real browser.
  CAccountView view(server.client, user, options, &owner, {{}, [&](const QUrl& url) {
                                                             opened.push_back(url);
                                                             return true;
                                                           }});
  CVexaPrintDaemonView grid;
  ASSERT_TRUE(grid.LoadLayout(205));
  // Passes the click straight to the view and returns whether the view acted on it.
  auto click = [&](int row, int column) {
    GridViewCellMouseEventArgs args;
    args.Row = row;
    args.Column = column;
    return view.OnCellClick(&grid, &args);
  };

  // No link: a click does nothing, sends nothing.
  EXPECT_FALSE(click(CAccountView::kPasswordRow, CAccountView::kLinkColumn));
  // The e-mail row does have a link, but only in the link column: a click on its value must do
  // nothing.
  EXPECT_FALSE(click(CAccountView::kEmailRow, CAccountView::kValueColumn));
  EXPECT_TRUE(opened.empty());

  // Only web pages are opened from the server's address.
  for (const char16_t* local : {u"file:///usr/bin/xterm", u"not a url at all", u"javascript:alert(1)"}) {
    // The options are changed in place under the existing view, so the address has to be read at
    // the time of the click.
    options.EditPassword = local;
    EXPECT_FALSE(click(CAccountView::kPasswordRow, CAccountView::kLinkColumn));
  }
  EXPECT_TRUE(opened.empty());
  options.EditPassword = u"https://print.example/password";
  EXPECT_TRUE(click(CAccountView::kPasswordRow, CAccountView::kLinkColumn));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), QStringLiteral("https://print.example/password"));
  // Opening the page takes the place of the password request, so no request of this kind may have
  // reached the server, whatever its flags.
  EXPECT_EQ(server.server.Count("257 "), 0u);

  // The e-mail row: the dialog starts with the current address.
  QString shownAddress;
  {
    CDialogAnswers answers([&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>(QStringLiteral("id1021"));
      // Any dialog without the address edit is left alone, so the handler doesn't follow a null
      // pointer.
      if (!edit) return;
      // Read before the new text goes in, as this is the only moment when the address the dialog
      // started with can be seen.
      shownAddress = edit->text();
      edit->setText(QStringLiteral("wei.zhang@example.com"));
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(click(CAccountView::kEmailRow, CAccountView::kLinkColumn));
  }
  EXPECT_EQ(shownAddress, QStringLiteral("zhangwei@example.com"));
  // The same request number as for a password change, told apart by its flags: 1 there and 2 here.
  EXPECT_EQ(server.server.Count("257 flags=2"), 1u);
  // The caller's record and the shown cell must both follow the change, without a new login.
  EXPECT_EQ(user.Email, u"wei.zhang@example.com");
  EXPECT_EQ(view.Value(CAccountView::kEmailRow), QStringLiteral("wei.zhang@example.com"));
}

}  // namespace
