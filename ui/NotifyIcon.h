#pragma once
// CNotifyIcon: the program's icon in the notification area, with balloon
// notices, on QSystemTrayIcon.
//
//   CNotifyIcon tray;
//   tray.SetIcon(res.Icon(128));
//   tray.MouseDoubleClick.Add(MakeDelegate(this, &CMainFrame::OnTrayDoubleClick));
//   tray.SetVisible(true);
//   tray.SetBalloonTipText(text);        // shows a balloon at once
//   tray.BalloonTipTitle() = title;      // stores only, shows nothing
//
// Each of the three balloon setters shows a balloon whenever it is called,
// even with an unchanged value: setting title, text and icon in a row shows
// three balloons, each replacing the one before. Texts longer than their
// field are cut (tooltip 128, title 64, balloon text 256 characters).
//
// Qt reports clicks, not presses; HandleTrayMessage takes the press-level
// codes the activations are translated into, so the double-click rule
// holds: the release that ends a double click raises no Click.
// When the tray host goes away and comes back (a restarted panel) the icon
// is added again. A desktop without any tray raises TrayUnavailable once,
// so the owner can keep its main window reachable and say why.
//
// Thread safety: interface thread only; events fire on it.
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "net/DelegateList.h"
#include "net/EventArgs.h"

class CDesktopNotifications;
class QSystemTrayIcon;

class CNotifyMouseEventArgs final : public CEventArgs {
 public:
  CNotifyMouseEventArgs(int button, int clicks) : Button(button), Clicks(clicks) {}
  int Button;  // 1 left, 2 right, 16 middle
  int Clicks;  // 1 or 2
};

class CNotifyIcon final : public QObject {
  Q_OBJECT
 public:
  enum BalloonIcon { kIconNone = 0, kIconInfo = 1, kIconWarning = 2, kIconError = 3 };
  enum Button { kLeft = 1, kRight = 2, kMiddle = 16 };
  enum class TrayCode { kButtonDown, kButtonUp, kDoubleClick, kMouseMove, kBalloonShown, kBalloonClosed, kBalloonClicked };
  static constexpr int kMaxText = 128;
  static constexpr int kMaxBalloonTitle = 64;
  static constexpr int kMaxBalloonText = 256;
  // What a balloon is shown for: QSystemTrayIcon's default, which the
  // platform takes as "the desktop's own time" where it has one.
  static constexpr int kBalloonTimeoutMs = 10000;

  // trayAvailable: whether the desktop has a tray now (default: ask Qt);
  // notificationBus: the D-Bus address notices go to without a tray
  // (default: the session bus).
  explicit CNotifyIcon(QObject* parent = nullptr, std::function<bool()> trayAvailable = {},
                       QString notificationBus = {});
  ~CNotifyIcon() override;

  void SetIcon(const QIcon& icon);
  const QIcon& GetIcon() const { return m_icon; }
  void SetText(const QString& text);
  const QString& GetText() const { return m_text; }
  void SetBalloonTipTitle(const QString& title);
  void SetBalloonTipText(const QString& text);
  void SetBalloonTipIcon(int icon);
  // The stored values; assigning through them shows nothing.
  QString& BalloonTipTitle() { return m_balloonTitle; }
  QString& BalloonTipText() { return m_balloonText; }
  int& BalloonTipIcon() { return m_balloonIcon; }
  void SetVisible(bool visible);
  bool IsVisible() const { return m_visible; }

  // The process-wide number of this icon.
  int GetId() const { return m_id; }
  // Balloons shown so far, and what the last one said (also without a tray).
  int GetBalloonCount() const { return m_balloonCount; }
  QString GetShownTitle() const { return m_shownTitle; }
  QString GetShownText() const { return m_shownText; }
  // The time-out the last tray balloon was handed over with (-1: none yet).
  int GetShownTimeout() const { return m_shownTimeout; }
  // Balloons handed to the notification service instead of a tray.
  int GetDesktopNoticeCount() const { return m_desktopNotices; }
  // The service's counts (null until the first notice without a tray).
  const CDesktopNotifications* GetDesktopNotifications() const { return m_desktop.get(); }

  // One tray notification, as the tray host reports it.
  void HandleTrayMessage(TrayCode code, int button = kLeft);
  // The tray host (re)appeared: add the icon again if it is meant to show.
  void OnTrayHostCreated();
  // Looks whether the tray host came back; a timer calls it every 2 s.
  void CheckTrayHost();
  // How often the icon was handed to the tray.
  int GetAddCount() const { return m_addCount; }

  CDelegateList<CEventHandler> MouseDown, MouseUp, Click, MouseClick, DoubleClick, MouseDoubleClick, MouseMove,
      BalloonTipShown, BalloonTipClosed, BalloonTipClicked;
  // Raised once when the icon is to show and the desktop has no tray.
  CDelegateList<CEventHandler> TrayUnavailable;

 private:
  void ShowBalloon();
  void Fire(CDelegateList<CEventHandler>& list, int button, int clicks);
  void Fire(CDelegateList<CEventHandler>& list);
  void AddToTray();

  int m_id;
  QIcon m_icon;
  QString m_text;
  QString m_balloonTitle;
  QString m_balloonText;
  int m_balloonIcon = kIconNone;
  bool m_visible = false;
  bool m_doubleClicked = false;
  bool m_trayWasAvailable = true;
  bool m_unavailableReported = false;
  int m_balloonCount = 0;
  int m_addCount = 0;
  int m_shownTimeout = -1;
  int m_desktopNotices = 0;
  QString m_notificationBus;
  std::unique_ptr<CDesktopNotifications> m_desktop;
  std::function<bool()> m_trayAvailable;
  QString m_shownTitle;
  QString m_shownText;
  std::unique_ptr<QSystemTrayIcon> m_tray;
  QTimer m_hostPoll;
  QTimer m_balloonTimer;
};
