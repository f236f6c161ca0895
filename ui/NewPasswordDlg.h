#pragma once
// CNewPasswordDlg (dialog 205): asks for the old password and the new one
// twice. Empty old or new password, or a confirmation that differs, shows
// an error tip at that box and keeps the dialog open.
//
//   CNewPasswordDlg dlg(owner);
//   if (dlg.DoModal() == kIdOk) client.MakePasswordChange(dlg.m_oldPassword, dlg.m_newPassword);
//
// Thread safety: interface thread only.
#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

#include "ui/InfoTipCtrl.h"

class QLineEdit;

class CNewPasswordDlg {
 public:
  static constexpr uint32_t kDialogId = 205;

  explicit CNewPasswordDlg(QWidget* owner = nullptr);
  ~CNewPasswordDlg();
  CNewPasswordDlg(const CNewPasswordDlg&) = delete;
  CNewPasswordDlg& operator=(const CNewPasswordDlg&) = delete;

  // Builds the dialog without running it; false when the resource is unusable.
  bool Create();
  int DoModal();
  void OnOK();

  QDialog* Dialog() const { return m_dialog.get(); }
  const CInfoTipCtrl& Tip() const { return *m_tip; }

  std::u16string m_oldPassword;
  std::u16string m_newPassword;
  std::u16string m_confirmation;

 private:
  QPointer<QWidget> m_owner;
  std::unique_ptr<QDialog> m_dialog;
  std::unique_ptr<CInfoTipCtrl> m_tip;
  QLineEdit* m_old = nullptr;
  QLineEdit* m_new = nullptr;
  QLineEdit* m_confirm = nullptr;
};
