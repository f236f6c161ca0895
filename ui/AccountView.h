#pragma once
// CAccountView: the rows of the account category (category 0, layout 205):
// a label, the logged-in user's value and, for the e-mail and password
// rows, an edit link. The main window binds its grid's value and click
// events here while the category shows.
//
//   CAccountView account(client, m_user, m_options, this, hooks);
//   m_view.CellValueNeeded = MakeDelegate(&account, &CAccountView::OnCellValue);
//   m_view.CellClick.Add(MakeDelegate(&account, &CAccountView::OnCellClick));
//   m_view.SetRowCount(CAccountView::kRowCount);
//
// The user record and the global options are the main window's; a
// successful password change replaces the user record with the server's
// answer. Thread safety: interface thread only.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "grid/GridViewEventArgs.h"
#include "records/Globaloption.h"
#include "records/Userinfo.h"

class CVexaUserClient;

struct CAccountViewHooks {
  // Shows a server result code. Unset: a task dialog with its message.
  std::function<void(uint32_t code)> showResult;
  // Opens the server's password page (http or https only). Unset: the
  // desktop's browser.
  std::function<bool(const QUrl& url)> openUrl;
};

class CAccountView {
 public:
  static constexpr int kRowCount = 17;
  static constexpr int kLabelColumn = 0;
  static constexpr int kValueColumn = 1;
  static constexpr int kLinkColumn = 2;
  static constexpr int32_t kLinkTag = 1;
  static constexpr int kEditImage = 4;
  static constexpr int kEmailRow = 12;
  static constexpr int kPasswordRow = 13;
  static constexpr uint32_t kPasswordChanged = 200;

  CAccountView(CVexaUserClient& client, CUserinfo& user, CGlobaloption& options, QWidget* owner,
               CAccountViewHooks hooks = {});

  // The grid's value request for the rows of this category.
  bool OnCellValue(void* sender, GridViewCellValueEventArgs* args);
  // The grid's cell click: a link cell of the e-mail or password row.
  bool OnCellClick(void* sender, GridViewCellMouseEventArgs* args);

  // Whether the password row links anywhere (a local change or the
  // server's page).
  bool PasswordEditable() const;
  // The two edits; true when the server took the change.
  bool ChangePassword();
  bool ChangeEmail();

  // Row texts as shown (for the main window's print and tests).
  QString Label(int row) const;
  QString Value(int row) const;

 private:
  void ShowResult(uint32_t status);

  CVexaUserClient& m_client;
  CUserinfo& m_user;
  CGlobaloption& m_options;
  QPointer<QWidget> m_owner;
  CAccountViewHooks m_hooks;
};
