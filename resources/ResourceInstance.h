#pragma once
// CResourceInstance: the module every interface resource is loaded from,
// one lookup per kind. A tree is a folder of the Qt resource system:
//
//   strings.xml            the numbered string table
//   menus.xml              the menus
//   dialogs/<id>.ui        dialogs, built at run time by QUiLoader
//   icons/<id>-<size>.png  one file per size of an icon
//   bitmaps/<id>.png       image strips (bitmap 202: eight 16 x 16 images)
//   cursors/<id>.png       cursors, hot spot in the middle
//   layouts/<id>.xml       the grid layouts (XML resources of type 23)
//
// The built-in tree is compiled into the program at ":/"; a language pack
// is mapped at another root and replaces it (LanguagePack.h). An item the
// pack lacks, or that does not load, comes from the built-in tree, so a
// damaged file in a pack costs only its own content.
//
//   const CResourceInstance& res = GetResourceInstance();
//   QString title = res.String(128);
//   std::unique_ptr<QWidget> dlg = res.Dialog(101, owner);
//
// Thread safety: created and selected on the interface thread before the
// first lookup; lookups run on the interface thread, except Layout, which
// only reads files and may run on any thread.
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resources/StringTable.h"

class QMenu;
class QWidget;

class CResourceInstance {
 public:
  // Builds a widget of a class the .ui names that Qt does not know
  // (the program's own controls); null lets QUiLoader decide.
  using WidgetFactory = std::function<QWidget*(const QString& className, QWidget* parent, const QString& name)>;

  // Files of a tree are small; a larger one counts as absent.
  static constexpr qint64 kMaxFileBytes = 4 << 20;

  // root: the tree's folder (":" for the built-in one, any folder of the
  // file system works too). fallback: where missing items come from, or null.
  CResourceInstance(QString root, const CResourceInstance* fallback);
  CResourceInstance(const CResourceInstance&) = delete;
  CResourceInstance& operator=(const CResourceInstance&) = delete;

  // Reads the string table and the menus. False when the string table is
  // missing or does not parse: such a tree is no usable instance.
  bool Load();

  // Empty when no tree has the id.
  QString String(uint32_t id) const;
  // The dialog as a top-level widget owned by the caller (parent only
  // positions it), or null.
  std::unique_ptr<QWidget> Dialog(uint32_t id, QWidget* parent, const WidgetFactory& factory = {}) const;
  // Item ids are kept in each QAction's data(); null when absent.
  std::unique_ptr<QMenu> Menu(uint32_t id, QWidget* parent) const;
  QIcon Icon(uint32_t id) const;
  QPixmap Bitmap(uint32_t id) const;
  // The strip of bitmap id cut into squares of size pixels; empty when absent.
  std::vector<QPixmap> ImageList(uint32_t id, int size) const;
  // The arrow cursor when absent.
  QCursor Cursor(uint32_t id) const;
  // The layout document's bytes (UTF-8); false when absent.
  bool Layout(uint32_t id, std::string& utf8) const;

  const QString& Root() const { return m_root; }

 private:
  QString Path(const QString& relative) const { return m_root + '/' + relative; }
  bool ReadFile(const QString& relative, std::string& bytes) const;

  QString m_root;
  const CResourceInstance* m_fallback;
  resources::StringMap m_strings;
  resources::MenuMap m_menus;
};

// The selected instance: a language pack if one was selected, else the
// built-in tree.
const CResourceInstance& GetResourceInstance();
// The tree compiled into the program.
const CResourceInstance& GetBuiltinResources();
