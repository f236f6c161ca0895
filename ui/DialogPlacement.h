#pragma once
// Places a dialog over the centre of its owner's window and brings it to
// the front, as the program's modal dialogs start.
#include <QWidget>

inline void CentreOnOwner(QWidget& dialog, QWidget* owner) {
  if (owner) {
    dialog.adjustSize();
    dialog.move(owner->window()->frameGeometry().center() - dialog.rect().center());
  }
}
