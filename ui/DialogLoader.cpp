#include "ui/DialogLoader.h"

#include "resources/ResourceInstance.h"
#include "ui/BannerCtrl.h"

std::unique_ptr<QDialog> LoadDialog(uint32_t id, QWidget* parent) {
  const CResourceInstance::WidgetFactory factory = [](const QString& className, QWidget* widgetParent,
                                                      const QString&) -> QWidget* {
    if (className == QLatin1String("CBannerCtrl")) return new CBannerCtrl(widgetParent);
    return nullptr;
  };
  std::unique_ptr<QWidget> widget = GetResourceInstance().Dialog(id, parent, factory);
  if (!qobject_cast<QDialog*>(widget.get())) return nullptr;
  return std::unique_ptr<QDialog>(static_cast<QDialog*>(widget.release()));
}
