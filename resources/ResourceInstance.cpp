/*
 * Serves strings, dialogs, menus, images, cursors and layouts out of one folder tree. Load fills
 * the string and menu maps, so String and Menu need it first; the other lookups go to the files at
 * the time of the call. A lookup that finds nothing usable repeats the same request on the
 * fallback instance, and the last instance in that chain answers with an empty, null or false
 * result, or the arrow cursor. Files read through ReadFile share one size limit, while images are
 * loaded by QPixmap directly.
 */
#include "resources/ResourceInstance.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QUiLoader>

#include "resources/LanguagePack.h"
#include "serialization/XmlDocument.h"

namespace {

// Holds the factory by reference, so the loader must not outlive the call that passed it; Dialog
// keeps it as a local.
class CDialogLoader final : public QUiLoader {
 public:
  explicit CDialogLoader(const CResourceInstance::WidgetFactory& factory) : m_factory(factory) {}
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    if (m_factory) {
      if (QWidget* widget = m_factory(className, parent, name)) {
        // findChild looks widgets up by this name, so it is set here whether or not the factory
        // did.
        widget->setObjectName(name);
        return widget;
      }
    }
    return QUiLoader::createWidget(className, parent, name);
  }

 private:
  const CResourceInstance::WidgetFactory& m_factory;
};

void FillMenu(QMenu& menu, const resources::CMenuEntry& entry) {
  for (const resources::CMenuEntry& child : entry.children) {
    // Popups are tested first because their id is 0 too; the other order would turn them into
    // separators.
    if (child.popup) {
      FillMenu(*menu.addMenu(QString::fromStdU16String(child.text)), child);
    } else if (child.id == 0) {
      menu.addSeparator();
    } else {
      QAction* action = menu.addAction(QString::fromStdU16String(child.text));
      action->setData(child.id);
    }
  }
}

}  // namespace

// The fallback is not owned and must outlive this instance.
CResourceInstance::CResourceInstance(QString root, const CResourceInstance* fallback)
    : m_root(std::move(root)), m_fallback(fallback) {}

bool CResourceInstance::ReadFile(const QString& relative, std::string& bytes) const {
  QFile file(Path(relative));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return false;
  // One byte past the limit is asked for, so a file that grew after the size check is still
  // caught; bytes is assigned only on success.
  const QByteArray data = file.read(kMaxFileBytes + 1);
  if (data.size() > kMaxFileBytes) return false;
  bytes.assign(data.constData(), static_cast<size_t>(data.size()));
  return true;
}

bool CResourceInstance::Load() {
  // The parsers keep the first entry for an ID, so entries of an earlier Load would otherwise win
  // over the new ones.
  m_strings.clear();
  m_menus.clear();
  std::string bytes;
  if (!ReadFile(QStringLiteral("strings.xml"), bytes) || !resources::ParseStringTable(bytes, m_strings)) return false;
  // Broken menus leave the menus to the fallback.
  if (ReadFile(QStringLiteral("menus.xml"), bytes) && !resources::ParseMenus(bytes, m_menus)) m_menus.clear();
  return true;
}

QString CResourceInstance::String(uint32_t id) const {
  const auto it = m_strings.find(id);
  // An entry with empty text counts as found and does not go to the fallback.
  if (it != m_strings.end()) return QString::fromStdU16String(it->second);
  return m_fallback ? m_fallback->String(id) : QString();
}

std::unique_ptr<QWidget> CResourceInstance::Dialog(uint32_t id, QWidget* parent, const WidgetFactory& factory) const {
  std::string bytes;
  if (ReadFile(QStringLiteral("dialogs/%1.ui").arg(id), bytes)) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    CDialogLoader loader(factory);
    std::unique_ptr<QWidget> widget(loader.load(&buffer, nullptr));
    if (widget) {
      // A dialog stays a window over its parent; a page becomes its child.
      if (parent) widget->setParent(parent, qobject_cast<QDialog*>(widget.get()) ? widget->windowFlags() : Qt::Widget);
      return widget;
    }
  }
  return m_fallback ? m_fallback->Dialog(id, parent, factory) : nullptr;
}

std::unique_ptr<QMenu> CResourceInstance::Menu(uint32_t id, QWidget* parent) const {
  const auto it = m_menus.find(id);
  if (it == m_menus.end()) return m_fallback ? m_fallback->Menu(id, parent) : nullptr;
  auto menu = std::make_unique<QMenu>(parent);
  FillMenu(*menu, it->second);
  return menu;
}

QIcon CResourceInstance::Icon(uint32_t id) const {
  QIcon icon;
  const QDir folder(Path(QStringLiteral("icons")));
  const QStringList files = folder.entryList({QStringLiteral("%1-*.png").arg(id)}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    QPixmap pixmap;
    if (pixmap.load(folder.filePath(name))) icon.addPixmap(pixmap);
  }
  // The fallback is asked only when no file loaded, so sizes from two trees never mix in one icon.
  if (icon.isNull() && m_fallback) return m_fallback->Icon(id);
  return icon;
}

QPixmap CResourceInstance::Bitmap(uint32_t id) const {
  QPixmap pixmap;
  if (pixmap.load(Path(QStringLiteral("bitmaps/%1.png").arg(id)))) return pixmap;
  return m_fallback ? m_fallback->Bitmap(id) : QPixmap();
}

std::vector<QPixmap> CResourceInstance::ImageList(uint32_t id, int size) const {
  std::vector<QPixmap> images;
  const QPixmap strip = Bitmap(id);
  if (strip.isNull() || size <= 0 || strip.height() < size) return images;
  // A strip 130 wide and 16 high cut at 16 gives eight images, x from 0 to 112; the last two
  // columns are dropped.
  for (int x = 0; x + size <= strip.width(); x += size) images.push_back(strip.copy(x, 0, size, size));
  return images;
}

QCursor CResourceInstance::Cursor(uint32_t id) const {
  QPixmap pixmap;
  if (pixmap.load(Path(QStringLiteral("cursors/%1.png").arg(id)))) {
    return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
  }
  return m_fallback ? m_fallback->Cursor(id) : QCursor(Qt::ArrowCursor);
}

bool CResourceInstance::Layout(uint32_t id, std::string& utf8) const {
  std::string bytes;
  if (ReadFile(QStringLiteral("layouts/%1.xml").arg(id), bytes)) {
    // A layout that does not parse is left to the fallback.
    XMLDocument probe;
    if (probe.LoadBytes(bytes) && probe.GetRootElement()) {
      utf8 = std::move(bytes);
      return true;
    }
  }
  return m_fallback ? m_fallback->Layout(id, utf8) : false;
}
