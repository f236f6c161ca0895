/*
 * Runs the dialog around m_email, which is both input and result. Create copies it into the edit
 * field, so it must be set before; OnOK copies the field back, and cancelling leaves it unchanged.
 */
#include "ui/EmailEditDlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>

#include "ui/DialogLoader.h"
#include "ui/DialogPlacement.h"
#include "ui/TaskDialog.h"

CEmailEditDlg::CEmailEditDlg(QWidget* owner) : m_owner(owner) {}

CEmailEditDlg::~CEmailEditDlg() = default;

bool CEmailEditDlg::Create() {
  m_dialog = LoadDialog(kDialogId, m_owner);
  if (!m_dialog) return false;
  m_edit = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1021"));
  auto* buttons = m_dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!m_edit || !buttons) {
    // Dropping the incomplete dialog lets a later DoModal try Create again.
    m_dialog.reset();
    return false;
  }
  QObject::connect(buttons, &QDialogButtonBox::accepted, m_dialog.get(), [this] { OnOK(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);
  m_edit->setText(QString::fromStdU16String(m_email));
  CentreOnOwner(*m_dialog, m_owner);
  return true;
}

int CEmailEditDlg::DoModal() {
  // A dialog that cannot be built counts as cancelled.
  if (!m_dialog && !Create()) return kIdCancel;
  return m_dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void CEmailEditDlg::OnOK() {
  m_email = m_edit->text().toStdU16String();
  m_dialog->accept();
}
