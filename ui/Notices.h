#pragma once
// How the main window tells the user something: a server result code as a
// task dialog while the window shows, else as a warning balloon; balloons
// always titled with string 128.
//
//   ShowResultCode(status, mainWindow, tray);   // 1285 -> "用户名或密码错误"
//
// Thread safety: interface thread only.
#include <QString>

#include <cstdint>

class CNotifyIcon;
class QWidget;

void ShowNoticeBalloon(CNotifyIcon& tray, const QString& text, int icon);
void ShowResultCode(uint32_t code, QWidget* mainWindow, CNotifyIcon& tray);
