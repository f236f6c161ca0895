#pragma once
// Acts on the next modal window once the modal loop shows it: tests of
// dialogs that run exec() schedule what the user would do.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

inline void WhenModal(std::function<void(QWidget*)> act, int tries = 200) {
  QTimer::singleShot(10, [act = std::move(act), tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      act(modal);
    } else if (tries > 0) {
      WhenModal(act, tries - 1);
    }
  });
}
