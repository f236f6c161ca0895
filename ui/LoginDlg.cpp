/*
 * Builds the login dialog from its resource, fills it from an account record and writes the typed
 * values back. DoModal calls Create on first use and then runs the dialog; the OK button leads to
 * OnOK, which accepts only a filled identifier and password. m_hideCheckBoxes and m_document must
 * be set before Create, which reads them once, and the caller takes the result from m_account.
 */
#include "ui/LoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/DialogLoader.h"
#include "ui/DisplayText.h"
#include "ui/TaskDialog.h"

namespace {

// One entry of the type list: type is the value kept in AccType, the other two select the text on
// show.
struct AccountType {
  int32_t type;
  uint32_t builtinId;
  const char16_t* key;
};
constexpr AccountType kAccountTypes[] = {
    {0, 213, u"IDS_USERID"}, {1, 153, u"IDS_ACCOUNTNO"}, {2, 152, u"IDS_CARDNO"},
    {3, 134, u"IDS_USERCODE"}, {4, 144, u"IDS_USERNAME"},
};

constexpr uint32_t kDialogId = 101;
constexpr uint32_t kNoIdentifierTip = 130;
constexpr uint32_t kNoPasswordTip = 131;
constexpr uint32_t kWaitingDocument = 271;

}  // namespace

CLoginDlg::CLoginDlg(QWidget* owner) : CLoginDlg(owner, GetSettings().Account) {}

CLoginDlg::CLoginDlg(QWidget* owner, const CAccountSettings& typed) : m_account(typed), m_owner(owner) {
  // Empties the copy only; the record it was made from keeps its password.
  m_account.Password.clear();
}

// m_tip is declared after m_dialog and so is destroyed first. The other way round, the dialog
// would delete its child tip and the unique_ptr would delete it again.
CLoginDlg::~CLoginDlg() = default;

bool CLoginDlg::Create() {
  m_dialog = LoadDialog(kDialogId, m_owner);
  if (!m_dialog) return false;
  m_type = m_dialog->findChild<QComboBox*>(QStringLiteral("id1016"));
  m_id = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1004"));
  m_password = m_dialog->findChild<QLineEdit*>(QStringLiteral("id1005"));
  m_savePassword = m_dialog->findChild<QCheckBox*>(QStringLiteral("id1000"));
  m_autoLogin = m_dialog->findChild<QCheckBox*>(QStringLiteral("id1001"));
  auto* buttons = m_dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!m_type || !m_id || !m_password || !m_savePassword || !m_autoLogin || !buttons) {
    // Without the reset a later DoModal would find a dialog and run it with controls missing.
    m_dialog.reset();
    return false;
  }
  m_tip = std::make_unique<CInfoTipCtrl>(m_dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::accepted, m_dialog.get(), [this] { OnOK(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);

  ToControls();
  m_dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // The size must be settled before centring: an owner centred on (500, 400) and a dialog of 300
  // by 200, whose own centre is (149, 99), give the corner (351, 301).
  if (m_owner) {
    m_dialog->adjustSize();
    m_dialog->move(m_owner->window()->frameGeometry().center() - m_dialog->rect().center());
  }
  const uint32_t langId = CUISettings::DefaultLangID();
  for (const AccountType& t : kAccountTypes) m_type->addItem(DisplayText(t.key, langId, t.builtinId), t.type);
  // findData gives -1 for a type that is not in the list; the first entry is then selected.
  const int selected = m_type->findData(m_account.AccType);
  m_type->setCurrentIndex(selected >= 0 ? selected : 0);
  m_type->setEnabled(m_account.LockAccType == 0);
  auto* fields = m_dialog->findChild<QFormLayout*>(QStringLiteral("fields"));
  if (m_hideCheckBoxes) {
    // Hidden rows of a form keep their spacing; rows made invisible do not.
    if (fields) {
      fields->setRowVisible(m_savePassword, false);
      fields->setRowVisible(m_autoLogin, false);
    } else {
      m_savePassword->hide();
      m_autoLogin->hide();
    }
  }
  if (!m_document.isEmpty() && fields) {
    auto* waiting = new QLabel(GetResourceInstance().String(kWaitingDocument).replace(QStringLiteral("%s"), m_document),
                               m_dialog.get());
    waiting->setObjectName(QStringLiteral("document"));
    waiting->setWordWrap(true);
    fields->insertRow(0, waiting);
  }
  // With an identifier already filled in, typing can start at the password.
  if (!m_hideCheckBoxes && !m_account.ID.empty()) m_password->setFocus(Qt::OtherFocusReason);
  // Rows may have been hidden or added since the first sizing.
  m_dialog->adjustSize();
  return true;
}

int CLoginDlg::DoModal() {
  // To the caller, a dialog that cannot be built looks like a cancelled one.
  if (!m_dialog && !Create()) return kIdCancel;
  m_dialog->raise();
  m_dialog->activateWindow();
  return m_dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void CLoginDlg::ToControls() {
  m_id->setText(QString::fromStdU16String(m_account.ID));
  m_password->setText(QString::fromStdU16String(m_account.Password));
  m_savePassword->setChecked(m_account.SavePassword != 0);
  m_autoLogin->setChecked(m_account.AutoLogin != 0);
}

void CLoginDlg::FromControls() {
  m_account.ID = m_id->text().toStdU16String();
  m_account.Password = m_password->text().toStdU16String();
  m_account.SavePassword = m_savePassword->isChecked() ? 1 : 0;
  m_account.AutoLogin = m_autoLogin->isChecked() ? 1 : 0;
}

// The controls are copied before the checks, so m_account holds the typed text even if the dialog
// stays open or is cancelled later; AccType follows only on success. The identifier is checked
// first, so with both boxes empty just its tip shows.
void CLoginDlg::OnOK() {
  FromControls();
  const CResourceInstance& res = GetResourceInstance();
  if (m_account.ID.empty()) {
    m_tip->Show(m_id, res.String(kNoIdentifierTip), CInfoTipCtrl::kError);
    return;
  }
  if (m_account.Password.empty()) {
    m_tip->Show(m_password, res.String(kNoPasswordTip), CInfoTipCtrl::kError);
    return;
  }
  m_account.AccType = m_type->currentData().toInt();
  m_tip->Hide();
  m_dialog->accept();
}
