#pragma once
// CLoginDlg: asks for the account type, the identifier and the password
// (dialog 101). It only collects them; the caller logs in.
//
//   CLoginDlg dlg(owner);
//   dlg.m_hideCheckBoxes = true;              // the print-time login
//   dlg.m_document = docname;                 // named above the boxes
//   if (dlg.DoModal() == kIdOk) client.Login(..., dlg.m_account.AccType, ...);
//   CLoginDlg again(owner, dlg.m_account);    // after a refusal: as typed
//
// The account record is a copy of the Account settings (or of what was
// typed before) with the password emptied, so the box always starts empty.
// Empty identifier or password shows a tip at the box and keeps the dialog
// open. Hidden check boxes leave no gap.
//
// Thread safety: interface thread only.
#include <QDialog>
#include <QPointer>

#include <memory>

#include "settings/Sections.h"
#include "ui/InfoTipCtrl.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class CLoginDlg {
 public:
  explicit CLoginDlg(QWidget* owner = nullptr);
  // Starts from an account typed before (a refused login) instead.
  CLoginDlg(QWidget* owner, const CAccountSettings& typed);
  ~CLoginDlg();
  CLoginDlg(const CLoginDlg&) = delete;
  CLoginDlg& operator=(const CLoginDlg&) = delete;

  // Builds and initialises the dialog without running it; false when the
  // dialog resource cannot be loaded.
  bool Create();
  // Runs it modally: kIdOk or kIdCancel.
  int DoModal();
  // The OK button: validates, and accepts when both boxes are filled.
  void OnOK();

  QDialog* Dialog() const { return m_dialog.get(); }
  const CInfoTipCtrl& Tip() const { return *m_tip; }

  CAccountSettings m_account;
  bool m_hideCheckBoxes = false;
  // The document that waits for this login (print time); empty: none.
  QString m_document;

 private:
  void ToControls();
  void FromControls();

  QPointer<QWidget> m_owner;
  std::unique_ptr<QDialog> m_dialog;
  std::unique_ptr<CInfoTipCtrl> m_tip;
  QComboBox* m_type = nullptr;
  QLineEdit* m_id = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_savePassword = nullptr;
  QCheckBox* m_autoLogin = nullptr;
};
