/*
 * Shows the pages of a job package in a grid and ties the package file's life to the form. Build
 * turns the dialog resource into the form, with the derived class placing the controls, and must
 * succeed before LoadPackage, which uses the grid and the error line. LoadPackage first drops the
 * package on show; its failure paths and the destructor use the same ClosePackage, which empties
 * the grid and deletes the file.
 */
#include "ui/Jobform.h"

#include <QLayout>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "grid/ValueConverters.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/DialogLoader.h"

namespace {

constexpr uint32_t kGridMenu = 207;
constexpr uint32_t kActionImages = 202;
constexpr int kActionImageSize = 16;

}  // namespace

CJobform::CJobform(uint32_t dialogId, uint32_t layoutId, CSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_dialogId(dialogId), m_layoutId(layoutId) {}

// Runs before QWidget's destructor deletes the child widgets, so the grid can still be emptied.
CJobform::~CJobform() { ClosePackage(); }

bool CJobform::Build() {
  std::unique_ptr<QWidget> resource = LoadResourceWidget(m_dialogId, this);
  if (!resource) return false;
  m_grid = new CDataGridViewCtrl<CFixedPage>(resource.get());
  m_grid->SetConverterResolver(FindValueConverter);
  // Whole values until the user sizes a column.
  m_grid->SetAutoFit(true);
  m_grid->LoadLayout(m_layoutId);
  m_grid->SetImageList(GetResourceInstance().ImageList(kActionImages, kActionImageSize));
  m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_grid, &QWidget::customContextMenuRequested, this, &CJobform::OnGridContextMenu);
  if (!PlaceControls(*resource)) return false;

  setWindowTitle(resource->windowTitle());
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("error"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("color: #b00000; padding: 4px;"));
  m_error->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_error);
  // The layout makes the form the parent of the resource widget, hence release. Stretch 1 gives it
  // the height that the error line does not need.
  layout->addWidget(resource.release(), 1);
  return true;
}

bool CJobform::LoadPackage(const std::string& path, IProgressBase& progress) {
  ClosePackage();
  ClearError();
  // Set before the package is opened, so that ClosePackage also deletes a file that turns out to
  // be unreadable.
  m_path = path;
  std::string why;
  if (!m_package.Open(path, why)) {
    ShowError(kPackageUnreadable, why);
    ClosePackage();
    return false;
  }
  progress.SetText(GetResourceInstance().String(kOpeningText).toStdU16String());
  progress.SetMarquee(true, 200);
  // Read into a local first: a ticket that breaks off halfway does not reach m_ticket or the grid.
  CJobTicket ticket;
  if (!m_package.ReadTicket(ticket, why)) {
    ShowError(kPackageUnreadable, why);
    ClosePackage();
    return false;
  }
  m_ticket = std::move(ticket);
  m_grid->SetDataSource(m_ticket.FixedPages);
  OnPackageLoaded();
  return true;
}

void CJobform::ClosePackage() {
  m_package.Close();
  m_ticket = CJobTicket();
  // The assignment above replaced the pages the grid was showing, so it is given the empty table.
  if (m_grid) m_grid->SetDataSource(m_ticket.FixedPages);
  // An empty path means no file is owned, which makes repeated calls harmless.
  if (m_path.empty()) return;
  std::error_code error;
  std::filesystem::remove(m_path, error);
  if (error && m_log) {
    m_log(QStringLiteral("%1: %2").arg(QString::fromStdString(m_path), QString::fromStdString(error.message())));
  }
  // Forgotten even when the deletion failed; the log line is the only trace and there is no second
  // try.
  m_path.clear();
}

// isHidden and not isVisible: on a tab in the background the label is not visible although an
// error is set.
QString CJobform::ErrorText() const { return m_error && !m_error->isHidden() ? m_error->text() : QString(); }

void CJobform::ShowError(uint32_t textId, const std::string& why) {
  const QString text = GetResourceInstance().String(textId);
  m_error->setText(text);
  m_error->show();
  if (m_log) m_log(QStringLiteral("%1 (%2)").arg(text, QString::fromStdString(why)));
}

void CJobform::ClearError() {
  if (m_error) m_error->hide();
}

void CJobform::OnGridContextMenu(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = GetResourceInstance().Menu(kGridMenu, this);
  if (!menu) return;
  QAction* chosen = menu->exec(m_grid->mapToGlobal(pos));
  if (chosen && chosen->data().toUInt() == CGridViewImpl::kFontCommand) m_grid->ShowFontDialog();
}

// Puts control where the resource has the placeholder of that name.
bool ReplacePlaceholder(QWidget& resource, const char* name, QWidget* control) {
  QWidget* placeholder = resource.findChild<QWidget*>(QString::fromLatin1(name));
  if (!placeholder || placeholder == control) return false;
  QWidget* parent = placeholder->parentWidget();
  bool replaced = false;
  // A splitter has no layout to replace in, so it is handled first, by position.
  if (auto* splitter = qobject_cast<QSplitter*>(parent)) {
    replaced = splitter->replaceWidget(splitter->indexOf(placeholder), control) == placeholder;
  } else if (parent && parent->layout()) {
    // The layout hands back the placeholder's item; it is ours to delete.
    std::unique_ptr<QLayoutItem> item(parent->layout()->replaceWidget(placeholder, control));
    replaced = item != nullptr;
  }
  if (!replaced) return false;
  // Deleted before the name passes to control, so a later findChild cannot meet two widgets of
  // that name.
  delete placeholder;
  control->setObjectName(QString::fromLatin1(name));
  return true;
}
