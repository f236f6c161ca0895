/*
 * Builds widgets from resources, with a factory that supplies the one custom class. LoadDialog
 * goes through LoadResourceWidget and narrows the result to a dialog.
 */
#include "ui/DialogLoader.h"

#include "resources/ResourceInstance.h"
#include "ui/BannerCtrl.h"

std::unique_ptr<QWidget> LoadResourceWidget(uint32_t id, QWidget* parent) {
  const CResourceInstance::WidgetFactory factory = [](const QString& className, QWidget* widgetParent,
                                                      const QString&) -> QWidget* {
    if (className == QLatin1String("CBannerCtrl")) return new CBannerCtrl(widgetParent);
    return nullptr;
  };
  return GetResourceInstance().Dialog(id, parent, factory);
}

std::unique_ptr<QDialog> LoadDialog(uint32_t id, QWidget* parent) {
  std::unique_ptr<QWidget> widget = LoadResourceWidget(id, parent);
  // Ownership moves only after the type check; a missing widget or one of another type gives null,
  // and the unique_ptr frees it.
  if (!qobject_cast<QDialog*>(widget.get())) return nullptr;
  return std::unique_ptr<QDialog>(static_cast<QDialog*>(widget.release()));
}
