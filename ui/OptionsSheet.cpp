/*
 * Builds a tabbed options dialog from three resource pages, fills it from the settings and writes
 * them back on OK or Apply. Each page's Create loads its widget, finds the fields by object name
 * and fills them; OnApply makes its checks first and then assigns. A page that refuses notes the
 * field and the error text, and the sheet brings that page to the front before showing the tip.
 * The pages' modified flags decide whether Apply is enabled. Create must have succeeded before
 * Apply or OnOK is called, since both use the dialog's widgets.
 */
#include "ui/OptionsSheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "resources/LanguageIds.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/DialogLoader.h"
#include "ui/DialogPlacement.h"
#include "ui/TaskDialog.h"

namespace {

constexpr uint32_t kNotANumber = 253;
constexpr uint32_t kPortRange = 254;
// The list shows the languages in this order.
constexpr uint32_t kLanguages[] = {2052, 1033};

// QLocale gives these names in English, so they read the same whatever the interface language is.
QString EnglishLanguageName(uint32_t langId) {
  const QLocale locale = resources::LocaleFromLangId(langId);
  return QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale.language()),
                                      QLocale::territoryToString(locale.territory()));
}

}  // namespace

bool COptionsPage::Load(uint32_t id, QWidget* parent) {
  m_owned = LoadResourceWidget(id, parent);
  // This pointer stays usable after the sheet releases m_owned to its tabs.
  m_widget = m_owned.get();
  if (!m_owned) return false;
  m_tip = std::make_unique<CInfoTipCtrl>(m_owned.get());
  return true;
}

void COptionsPage::ShowError(QWidget* field, uint32_t textId) {
  m_errorField = field;
  m_errorText = textId;
}

void COptionsPage::ShowPendingError() {
  if (m_errorField) m_tip->Show(m_errorField, GetResourceInstance().String(m_errorText), CInfoTipCtrl::kError);
  // Forgotten once shown, so a later call does not bring up an old error.
  m_errorField = nullptr;
}

bool CNetworkPage::Create(QWidget* parent) {
  if (!Load(kDialogId, parent)) return false;
  m_address = m_widget->findChild<QLineEdit*>(QStringLiteral("id1001"));
  m_port = m_widget->findChild<QLineEdit*>(QStringLiteral("id1002"));
  m_timeout = m_widget->findChild<QLineEdit*>(QStringLiteral("id1003"));
  // A page lacking one of its fields is refused as a whole, so the rest of the class uses the
  // pointers without checks.
  if (!m_address || !m_port || !m_timeout) return false;
  const CNetworkSettings& network = m_settings.Network;
  m_address->setText(QString::fromStdU16String(network.Ip));
  m_port->setText(QString::number(network.Port));
  m_timeout->setText(QString::number(network.Timeout));
  for (QLineEdit* edit : {m_address, m_port, m_timeout}) {
    // textEdited reports the user's typing but not setText, so filling a field from code does not
    // mark the page as modified.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { SetModified(); });
  }
  // The machine's administrator set these for every user.
  m_address->setReadOnly(m_settings.IsLocked(u"Network", u"Ip"));
  m_port->setReadOnly(m_settings.IsLocked(u"Network", u"Port"));
  m_timeout->setReadOnly(m_settings.IsLocked(u"Network", u"Timeout"));
  return true;
}

// Both numbers are checked before anything is assigned, so a bad time-out leaves the stored
// address and port as they were.
bool CNetworkPage::OnApply() {
  bool ok = false;
  // toUInt fails on empty text and on a minus sign, so "-1" gets the not-a-number tip, while
  // "70000" parses and is refused by the range check below.
  const uint32_t port = m_port->text().trimmed().toUInt(&ok);
  if (!ok) {
    ShowError(m_port, kNotANumber);
    return false;
  }
  // A number that is no TCP port could never connect.
  if (port == 0 || port > kMaxPort) {
    ShowError(m_port, kPortRange);
    return false;
  }
  // toInt also fails on a value beyond 32 bits, so 3000000000 gets the same tip as letters.
  const int32_t timeout = m_timeout->text().trimmed().toInt(&ok);
  if (!ok) {
    ShowError(m_timeout, kNotANumber);
    return false;
  }
  // A locked field is only shown: its value stays the machine's.
  if (!m_address->isReadOnly()) m_settings.Network.Ip = m_address->text().toStdU16String();
  if (!m_port->isReadOnly()) m_settings.Network.Port = port;
  if (!m_timeout->isReadOnly()) m_settings.Network.Timeout = timeout;
  m_modified = false;
  return true;
}

bool CUIPage::Create(QWidget* parent) {
  if (!Load(kDialogId, parent)) return false;
  m_showTip = m_widget->findChild<QCheckBox*>(QStringLiteral("id1010"));
  m_languages = m_widget->findChild<QListWidget*>(QStringLiteral("id1022"));
  if (!m_showTip || !m_languages) return false;
  m_showTip->setChecked(m_settings.UI.ShowTip != 0);
  for (uint32_t id : kLanguages) {
    auto* item = new QListWidgetItem(EnglishLanguageName(id), m_languages);
    item->setData(Qt::UserRole, id);
    if (id == m_settings.UI.LangID) m_languages->setCurrentItem(item);
  }
  if (!m_languages->currentItem()) m_languages->setCurrentRow(-1);
  // Connected after the stored values are in place, because toggled and itemSelectionChanged also
  // fire for changes made by code.
  QObject::connect(m_showTip, &QCheckBox::toggled, m_showTip, [this] { SetModified(); });
  QObject::connect(m_languages, &QListWidget::itemSelectionChanged, m_languages, [this] { SetModified(); });
  return true;
}

bool CUIPage::OnApply() {
  m_settings.UI.ShowTip = m_showTip->isChecked() ? 1 : 0;
  const QList<QListWidgetItem*> selected = m_languages->selectedItems();
  // The new language takes effect at the next start.
  // Nothing chosen while the locale decides (0) keeps it deciding.
  if (!selected.isEmpty()) {
    m_settings.UI.LangID = selected.constFirst()->data(Qt::UserRole).toUInt();
  } else if (m_settings.UI.LangID != 0) {
    // Reached with no row selected and a nonzero id: an unlisted 1031 becomes -1 here, while 0
    // stays 0.
    m_settings.UI.LangID = kNoLanguage;
  }
  m_modified = false;
  return true;
}

bool CLoggingPage::Create(QWidget* parent) {
  if (!Load(kDialogId, parent)) return false;
  m_history = m_widget->findChild<QSpinBox*>(QStringLiteral("id1004"));
  if (!m_history) return false;
  // setValue clamps to the spin box's range, and the next apply stores the clamped number even if
  // the field was not touched.
  m_history->setValue(m_settings.LogView.MaxLogHistory);
  // valueChanged fires for setValue as well, so it is connected after the stored value is set.
  QObject::connect(m_history, &QSpinBox::valueChanged, m_history, [this] { SetModified(); });
  return true;
}

bool CLoggingPage::OnApply() {
  // The spin box holds a number whatever is typed; only a half-typed text
  // that it cannot take is refused.
  if (!m_history->hasAcceptableInput()) {
    ShowError(m_history, kNotANumber);
    return false;
  }
  m_settings.LogView.MaxLogHistory = m_history->value();
  m_modified = false;
  return true;
}

COptionsSheet::COptionsSheet(CSettings& settings, QWidget* owner)
    : m_owner(owner), m_network(settings), m_ui(settings), m_logging(settings) {}

COptionsSheet::~COptionsSheet() = default;

bool COptionsSheet::Create() {
  m_dialog = std::make_unique<QDialog>(m_owner);
  m_dialog->setWindowTitle(GetResourceInstance().String(kCaption));
  m_tabs = new QTabWidget(m_dialog.get());
  m_tabs->setObjectName(QStringLiteral("pages"));
  // This order must match the array in Apply, which uses its index as the tab number.
  for (COptionsPage* page : {static_cast<COptionsPage*>(&m_network), static_cast<COptionsPage*>(&m_ui),
                             static_cast<COptionsPage*>(&m_logging)}) {
    if (!page->Create(m_tabs)) {
      m_dialog.reset();
      return false;
    }
    // addTab takes ownership of the widget; if m_owned kept it too, it would be deleted twice.
    QWidget* widget = page->m_owned.release();
    m_tabs->addTab(widget, widget->windowTitle());
  }
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply,
                                   m_dialog.get());
  // Goes through OnOK rather than straight to QDialog::accept, so that a refused field keeps the
  // dialog open.
  QObject::connect(m_buttons, &QDialogButtonBox::accepted, m_dialog.get(), [this] { OnOK(); });
  QObject::connect(m_buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);
  QObject::connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, m_dialog.get(),
                   [this] { Apply(); });
  auto* layout = new QVBoxLayout(m_dialog.get());
  layout->addWidget(m_tabs);
  layout->addWidget(m_buttons);
  // Apply is offered once a page changed.
  m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
  // Qt calls slots in the order they were connected. The pages connected theirs in Create, so a
  // page's modified flag is already set when UpdateApplyButton reads it; connecting these earlier
  // would leave the button one change behind.
  for (QWidget* page : {m_network.Widget(), m_ui.Widget(), m_logging.Widget()}) {
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
      QObject::connect(edit, &QLineEdit::textEdited, m_dialog.get(), [this] { UpdateApplyButton(); });
    }
  }
  QObject::connect(m_ui.ShowTip(), &QCheckBox::toggled, m_dialog.get(), [this] { UpdateApplyButton(); });
  QObject::connect(m_ui.Languages(), &QListWidget::itemSelectionChanged, m_dialog.get(),
                   [this] { UpdateApplyButton(); });
  QObject::connect(m_logging.MaxHistory(), &QSpinBox::valueChanged, m_dialog.get(), [this] { UpdateApplyButton(); });
  CentreOnOwner(*m_dialog, m_owner);
  return true;
}

int COptionsSheet::DoModal() {
  // The dialog is built once. A later DoModal shows the same one with its fields as they were
  // left, without reading the settings again.
  if (!m_dialog && !Create()) return kIdCancel;
  return m_dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

// Stops at the first page that refuses. Pages before it are already written and stay so: with a
// refused log length, the network and interface values are stored, and Cancel does not take them
// back.
bool COptionsSheet::Apply() {
  COptionsPage* pages[] = {&m_network, &m_ui, &m_logging};
  for (int i = 0; i < 3; ++i) {
    if (!pages[i]->OnApply()) {
      // The tip points at the field, so its page shows first.
      m_tabs->setCurrentIndex(i);
      pages[i]->ShowPendingError();
      UpdateApplyButton();
      return false;
    }
  }
  UpdateApplyButton();
  return true;
}

void COptionsSheet::OnOK() {
  if (Apply()) m_dialog->accept();
}

void COptionsSheet::UpdateApplyButton() {
  const bool modified = m_network.IsModified() || m_ui.IsModified() || m_logging.IsModified();
  m_buttons->button(QDialogButtonBox::Apply)->setEnabled(modified);
}
