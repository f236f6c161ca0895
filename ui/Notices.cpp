/*
 * Turns a server result code into its message string and puts it where the user will see it: in a
 * task dialog over a visible main window, else in a tray balloon.
 */
#include "ui/Notices.h"

#include <QWidget>

#include "resources/ResourceInstance.h"
#include "ui/NotifyIcon.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

void ShowNoticeBalloon(CNotifyIcon& tray, const QString& text, int icon) {
  // Title and text are stored first so that one balloon shows, not three.
  tray.BalloonTipTitle() = GetResourceInstance().String(ids::kTitle);
  tray.BalloonTipText() = text;
  tray.SetBalloonTipIcon(icon);
}

void ShowResultCode(uint32_t code, QWidget* mainWindow, CNotifyIcon& tray) {
  const QString message = GetResourceInstance().String(ResultMessageId(code));
  // A null window takes the balloon path too.
  if (mainWindow && mainWindow->isVisible()) {
    CTaskDialogConfig config;
    config.mainInstruction = message;
    config.owner = mainWindow;
    ShowTaskDialog(config);
    return;
  }
  ShowNoticeBalloon(tray, message, CNotifyIcon::kIconWarning);
}
