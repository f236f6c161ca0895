/*
 * Runs a modal password form that closes with OK only once its input passes local checks. DoModal
 * builds the form through Create if needed; the OK button leads to OnOK, which copies the boxes
 * into the public strings and then accepts or shows a tip.
 */
#include "ui/NewPasswordDlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>

#include "resources/ResourceInstance.h"
#include "ui/DialogLoader.h"
#include "ui/DialogPlacement.h"
#include "ui/TaskDialog.h"

namespace {

constexpr uint32_t kNoOldPassword = 197;
constexpr uint32_t kNoNewPassword = 198;
constexpr uint32_t kMismatch = 199;

}  // namespace

CNewPasswordDlg::CNewPasswordDlg(QWidget* owner) : m_owner(owner) {}

CNewPasswordDlg::~CNewPasswordDlg() = default;

bool CNewPasswordDlg::Create() {
  m_dialog = LoadDialog(kDialogId, m_owner);
  if (!m_dialog) return false;
  m_old = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1017"));
  m_new = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1018"));
  m_confirm = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1019"));
  auto* buttons = m_dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!m_old || !m_new || !m_confirm || !buttons) {
    // Leaves m_dialog null, so a later DoModal builds again instead of running an incomplete form.
    m_dialog.reset();
    return false;
  }
  m_tip = std::make_unique<CInfoTipCtrl>(m_dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::accepted, m_dialog.get(), [this] { OnOK(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);
  m_dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  CentreOnOwner(*m_dialog, m_owner);
  return true;
}

int CNewPasswordDlg::DoModal() {
  // A form that cannot be built looks like a Cancel to the caller.
  if (!m_dialog && !Create()) return kIdCancel;
  m_dialog->raise();
  m_dialog->activateWindow();
  return m_dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

// Strings are stored before the checks, so they can hold refused input after a Cancel; use them
// only on kIdOk.
void CNewPasswordDlg::OnOK() {
  m_oldPassword = m_old->text().toStdU16String();
  m_newPassword = m_new->text().toStdU16String();
  m_confirmation = m_confirm->text().toStdU16String();
  const CResourceInstance& res = GetResourceInstance();
  // The first failure wins: old "a", new "b" and an empty confirmation pass both empty tests and
  // end as a mismatch.
  if (m_oldPassword.empty()) {
    m_tip->Show(m_old, res.String(kNoOldPassword), CInfoTipCtrl::kError);
  } else if (m_newPassword.empty()) {
    m_tip->Show(m_new, res.String(kNoNewPassword), CInfoTipCtrl::kError);
  } else if (m_newPassword != m_confirmation) {
    m_tip->Show(m_confirm, res.String(kMismatch), CInfoTipCtrl::kError);
  } else {
    m_tip->Hide();
    m_dialog->accept();
  }
}
