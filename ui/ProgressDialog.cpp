#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "resources/ResourceInstance.h"
#include "ui/ResultMessages.h"

namespace {

// The progress bar's own step (the native control steps by ten).
constexpr int kStep = 10;

// Escape and the close button mean Cancel, as the button does; the window
// stays until the operation ends.
class CProgressWindow final : public QDialog {
 public:
  explicit CProgressWindow(std::atomic<int>& cancelled)
      : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_cancelled(cancelled) {}
  void reject() override { m_cancelled.exchange(1); }

 private:
  std::atomic<int>& m_cancelled;
};

}  // namespace

CProgressDialog::CProgressDialog(uint32_t textId, QWidget* owner) {
  QWidget* window = owner ? owner : QApplication::activeWindow();
  if (window) window = window->window();
  m_owner = window;
  if (m_owner && m_owner->isEnabled()) {
    m_owner->setEnabled(false);
    m_reenableOwner = true;
  }

  // No parent: a child window would be disabled along with its owner.
  m_dialog = std::make_unique<CProgressWindow>(m_cancelled);
  m_dialog->setFixedSize(270, 130);
  m_text = new QLabel(m_dialog.get());
  // Two lines: the English texts do not fit one at this width.
  m_text->setWordWrap(true);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_text->setGeometry(15, 8, 240, 44);
  m_bar = new QProgressBar(m_dialog.get());
  m_bar->setGeometry(15, 57, 240, 16);
  m_bar->setRange(m_lower, m_upper);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_cancel = new QPushButton(m_dialog.get());
  m_cancel->setGeometry(97, 89, 75, 26);
  QObject::connect(m_cancel, &QPushButton::clicked, m_dialog.get(), [this] { m_cancelled.exchange(1); });

  const CResourceInstance& res = GetResourceInstance();
  m_text->setText(res.String(textId));
  m_dialog->setWindowTitle(m_owner ? m_owner->windowTitle() : QString());
  m_cancel->setText(res.String(ids::kCancel));
  const QRect area = m_owner ? m_owner->frameGeometry()
                             : (QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry() : QRect());
  if (area.isValid()) m_dialog->move(area.center() - QPoint(m_dialog->width() / 2, m_dialog->height() / 2));
  m_dialog->show();
  QApplication::processEvents();
}

CProgressDialog::~CProgressDialog() {
  const bool wasActive = m_dialog->isActiveWindow();
  if (m_owner && m_reenableOwner) m_owner->setEnabled(true);
  if (m_owner && wasActive) m_owner->activateWindow();
  // The window refers to the flag, so it goes first.
  m_dialog.reset();
}

QWidget* CProgressDialog::Window() const { return m_dialog.get(); }

void CProgressDialog::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  m_bar->setRange(lower, upper);
}

int CProgressDialog::SetPos(int value) {
  const int previous = m_bar->value();
  m_bar->setValue(value);
  return previous;
}

void CProgressDialog::Step() {
  int next = m_bar->value() + kStep;
  // The native bar wraps to its lower bound at the top.
  if (next > m_upper) next = m_lower;
  m_bar->setValue(next);
}

int CProgressDialog::GetPos() { return m_bar->value(); }

bool CProgressDialog::SetText(const std::u16string& text) {
  m_text->setText(QString::fromStdU16String(text));
  QApplication::processEvents();
  return true;
}

bool CProgressDialog::SetMarquee(bool on, int /*intervalMs*/) {
  // A 0..0 range is Qt's busy indicator; it has no speed to set.
  if (on) {
    m_bar->setRange(0, 0);
  } else {
    m_bar->setRange(m_lower, m_upper);
  }
  return true;
}
