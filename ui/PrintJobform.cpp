#include "ui/PrintJobform.h"

#include <QApplication>

#include <algorithm>

#include "settings/Settings.h"

namespace {

// The grid's share of an unsaved splitter, in percent.
constexpr int kGridShare = 35;

// The page's pixels stay in the bitmap the image was made over.
QImage ToImage(std::shared_ptr<CPageBitmap> page) {
  const QImage::Format format = page->channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  auto* holder = new std::shared_ptr<CPageBitmap>(page);
  return QImage(page->pixels.data(), static_cast<int>(page->width), static_cast<int>(page->height),
                static_cast<qsizetype>(page->stride), format,
                [](void* p) { delete static_cast<std::shared_ptr<CPageBitmap>*>(p); }, holder);
}

}  // namespace

CPrintJobform::CPrintJobform(CSettings& settings, QWidget* parent)
    : CJobform(kDialogId, kLayoutId, settings, parent) {}

std::unique_ptr<CPrintJobform> CPrintJobform::Create(CSettings& settings, QWidget* parent) {
  std::unique_ptr<CPrintJobform> form(new CPrintJobform(settings, parent));
  if (!form->Build()) return nullptr;
  form->m_grid->ApplyViewState(settings.PrintJobform.Viewstate);
  form->m_grid->CurrentCellChanged.Add(MakeDelegate(form.get(), &CPrintJobform::OnCurrentCellChanged));
  return form;
}

void CPrintJobform::showEvent(QShowEvent* event) {
  CJobform::showEvent(event);
  // The saved position means pixels, so it is set once the splitter has
  // its real width.
  if (m_splitterPlaced) return;
  m_splitterPlaced = true;
  const int room = std::max(2, m_splitter->width() - m_splitter->handleWidth());
  // Unsaved, the page gets the larger share: it is what the form is for.
  const int position = m_settings.PrintJobform.SplitterPos > 0 ? m_settings.PrintJobform.SplitterPos
                                                                : room * kGridShare / 100;
  m_splitter->setSizes({position, std::max(1, room - position)});
}

CPrintJobform::~CPrintJobform() {
  if (!m_grid) return;
  m_grid->SaveViewState(m_settings.PrintJobform.Viewstate);
  // The bar's left edge: the width of the grid pane.
  if (m_splitter && m_splitter->count() > 0) m_settings.PrintJobform.SplitterPos = m_splitter->sizes().value(0);
}

bool CPrintJobform::PlaceControls(QWidget& resource) {
  m_splitter = resource.findChild<QSplitter*>(QStringLiteral("id1014"));
  if (!m_splitter) return false;
  m_view = new CImageViewCtrl(&resource);
  return ReplacePlaceholder(resource, "id1013", m_grid) && ReplacePlaceholder(resource, "id1015", m_view);
}

void CPrintJobform::OnPackageLoaded() {
  m_view->SetImage(QImage());
  GridViewCellEventArgs args;
  args.Row = 0;
  OnCurrentCellChanged(m_grid, &args);
}

int CPrintJobform::OnCurrentCellChanged(void*, GridViewCellEventArgs* args) {
  ShowPage(args->Row);
  return 0;
}

bool CPrintJobform::ShowPage(int row) {
  CDataRowRef<CFixedPage> page = Ticket().FixedPages.GetAt(static_cast<size_t>(row));
  if (!page || !m_package.IsOpen()) {
    m_view->SetImage(QImage());
    return false;
  }
  // The read runs without the event loop, so nothing needs disabling; a
  // disabled form would take the focus from the grid, and arrow keys would
  // stop paging after each page.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto bitmap = std::make_shared<CPageBitmap>();
  std::string why;
  const bool read = m_package.ReadPage(Utf16ToUtf8(page->Filename), *bitmap, why);
  QApplication::restoreOverrideCursor();
  if (!read) {
    m_view->SetImage(QImage());
    ShowError(kPageUnreadable, why);
    return false;
  }
  ClearError();
  m_view->SetImage(ToImage(std::move(bitmap)));
  return true;
}
