/*
 * Loads the about dialog from its resource, fills in the icon and version texts, and runs it
 * modally. Create does the loading and must succeed before Text has anything to return; DoModal
 * calls it when needed. The dialog pointer is the only sign of success, so a failed Create leaves
 * it null.
 */
#include "ui/AboutDlg.h"

#include <QDialogButtonBox>
#include <QLabel>

#include "platform/Version.h"
#include "resources/ResourceInstance.h"
#include "ui/DialogLoader.h"
#include "ui/DialogPlacement.h"
#include "ui/TaskDialog.h"

namespace {

constexpr uint32_t kIcon = 128;
constexpr int kIconSize = 48;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* owner) : m_owner(owner) {}

CAboutDlg::~CAboutDlg() = default;

// The result is built apart from the format, so a "%s" inside an argument is not expanded again.
// "v%s, 100%%" with "2.1" gives "v2.1, 100%". A "%s" without an argument vanishes, spare arguments
// are ignored, and any other "%" is copied as it stands.
QString CAboutDlg::FillFormat(const QString& format, const QStringList& args) {
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
      if (format[i + 1] == QLatin1Char('s')) {
        if (next < args.size()) out += args[next++];
        ++i;
        continue;
      }
      if (format[i + 1] == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

bool CAboutDlg::Create() {
  m_dialog = LoadDialog(kDialogId, m_owner);
  if (!m_dialog) return false;
  auto* icon = m_dialog->findChild<QLabel*>(QStringLiteral("id128"));
  auto* text = m_dialog->findChild<QLabel*>(QStringLiteral("id105"));
  auto* buttons = m_dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  // A dialog lacking one of these controls is dropped whole, so that DoModal cannot show it half
  // filled.
  if (!icon || !text || !buttons) {
    m_dialog.reset();
    return false;
  }
  icon->setPixmap(GetResourceInstance().Icon(kIcon).pixmap(kIconSize, kIconSize));
  // The product as the user knows it, once; the build's short name is no
  // name of the user's.
  text->setText(FillFormat(text->text(), {GetResourceInstance().String(128),
                                          QString::fromUtf8(platform::version::kProductVersion),
                                          QString::fromUtf8(platform::version::kLegalCopyright)}));
  QObject::connect(buttons, &QDialogButtonBox::accepted, m_dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);
  CentreOnOwner(*m_dialog, m_owner);
  return true;
}

// Empty before a successful Create.
QString CAboutDlg::Text() const {
  const auto* text = m_dialog ? m_dialog->findChild<QLabel*>(QStringLiteral("id105")) : nullptr;
  return text ? text->text() : QString();
}

// A dialog that cannot be created reports the same result as one the user cancelled.
int CAboutDlg::DoModal() {
  if (!m_dialog && !Create()) return kIdCancel;
  return m_dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}
