#pragma once
// CEmailEditDlg (dialog 206): edits the account's e-mail address. The
// address is not checked; the server decides.
//
//   CEmailEditDlg dlg(owner);
//   dlg.m_email = user.Email;
//   if (dlg.DoModal() == kIdOk) client.UpdateUser(CVexaUserClient::MakeEmailChange(dlg.m_email), ...);
//
// Thread safety: interface thread only.
#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QLineEdit;

class CEmailEditDlg {
 public:
  static constexpr uint32_t kDialogId = 206;

  explicit CEmailEditDlg(QWidget* owner = nullptr);
  ~CEmailEditDlg();
  CEmailEditDlg(const CEmailEditDlg&) = delete;
  CEmailEditDlg& operator=(const CEmailEditDlg&) = delete;

  bool Create();
  int DoModal();
  void OnOK();

  QDialog* Dialog() const { return m_dialog.get(); }

  std::u16string m_email;

 private:
  QPointer<QWidget> m_owner;
  std::unique_ptr<QDialog> m_dialog;
  QLineEdit* m_edit = nullptr;
};
