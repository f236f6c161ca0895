/*
 * Gives the calling thread a pump that handles its pending Qt events, user input included.
 */
#include "ui/MessagePumpHook.h"

#include <QCoreApplication>

#include "protocol/MessagePump.h"

void InstallInterfaceMessagePump() {
  SetThreadMessagePump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}
