/*
 * Keeps a tray icon and its balloons on top of QSystemTrayIcon and turns Qt's signals into press,
 * release, click and balloon events. Those signals and the balloon timer all go through
 * HandleTrayMessage, which applies the double-click rule. Setters store their values whether or
 * not a tray object exists, and AddToTray hands icon and tooltip over when the icon is shown or a
 * tray host returns. A poll timer that runs while the icon is meant to show notices that return.
 */
#include "ui/NotifyIcon.h"

#include <QSystemTrayIcon>

#include <atomic>

#include "ui/DesktopNotifications.h"

namespace {

std::atomic<int> g_nextIconId{1};

// How often the tray host's presence is checked; Qt has no signal for a
// panel that comes back.
constexpr int kHostPollMs = 2000;
// The default display time of a balloon, after which it counts as closed.
constexpr int kBalloonMs = 10000;

QSystemTrayIcon::MessageIcon ToQt(int icon) {
  switch (icon) {
    case CNotifyIcon::kIconInfo:
      return QSystemTrayIcon::Information;
    case CNotifyIcon::kIconWarning:
      return QSystemTrayIcon::Warning;
    case CNotifyIcon::kIconError:
      return QSystemTrayIcon::Critical;
    default:
      return QSystemTrayIcon::NoIcon;
  }
}

}  // namespace

CNotifyIcon::CNotifyIcon(QObject* parent, std::function<bool()> trayAvailable, QString notificationBus)
    : QObject(parent),
      m_id(g_nextIconId.fetch_add(1)),
      m_notificationBus(std::move(notificationBus)),
      m_trayAvailable(std::move(trayAvailable)) {
  // Calling an empty std::function throws, so Qt's own query stands in and later code can call
  // m_trayAvailable unchecked.
  if (!m_trayAvailable) m_trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  m_hostPoll.setInterval(kHostPollMs);
  connect(&m_hostPoll, &QTimer::timeout, this, &CNotifyIcon::CheckTrayHost);
  m_balloonTimer.setSingleShot(true);
  m_balloonTimer.setInterval(kBalloonMs);
  connect(&m_balloonTimer, &QTimer::timeout, this, [this] { HandleTrayMessage(TrayCode::kBalloonClosed); });
}

CNotifyIcon::~CNotifyIcon() {
  if (m_tray) m_tray->hide();
}

void CNotifyIcon::SetIcon(const QIcon& icon) {
  m_icon = icon;
  // While hidden only the member changes; AddToTray passes it on at the next show.
  if (m_tray && m_visible) m_tray->setIcon(m_icon);
}

void CNotifyIcon::SetText(const QString& text) {
  const QString cut = text.left(kMaxText);
  // Compared after cutting, so two texts that differ only past 128 characters count as equal.
  if (cut == m_text) return;
  m_text = cut;
  if (m_tray && m_visible) m_tray->setToolTip(m_text);
}

void CNotifyIcon::SetBalloonTipTitle(const QString& title) {
  m_balloonTitle = title;
  ShowBalloon();
}

void CNotifyIcon::SetBalloonTipText(const QString& text) {
  m_balloonText = text;
  ShowBalloon();
}

void CNotifyIcon::SetBalloonTipIcon(int icon) {
  m_balloonIcon = icon;
  ShowBalloon();
}

void CNotifyIcon::SetVisible(bool visible) {
  m_visible = visible;
  if (!visible) {
    m_hostPoll.stop();
    if (m_tray) m_tray->hide();
    return;
  }
  // The tray object is made on the first show and kept through later hides, so its signals are
  // connected once.
  if (!m_tray) {
    m_tray = std::make_unique<QSystemTrayIcon>();
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      switch (reason) {
        case QSystemTrayIcon::Trigger:
          HandleTrayMessage(TrayCode::kButtonDown, kLeft);
          HandleTrayMessage(TrayCode::kButtonUp, kLeft);
          break;
        case QSystemTrayIcon::DoubleClick:
          // No separate press is sent here: the kDoubleClick case raises MouseDown itself, with 2
          // clicks.
          HandleTrayMessage(TrayCode::kDoubleClick, kLeft);
          HandleTrayMessage(TrayCode::kButtonUp, kLeft);
          break;
        case QSystemTrayIcon::Context:
          HandleTrayMessage(TrayCode::kButtonDown, kRight);
          HandleTrayMessage(TrayCode::kButtonUp, kRight);
          break;
        case QSystemTrayIcon::MiddleClick:
          HandleTrayMessage(TrayCode::kButtonDown, kMiddle);
          HandleTrayMessage(TrayCode::kButtonUp, kMiddle);
          break;
        default:
          break;
      }
    });
    connect(m_tray.get(), &QSystemTrayIcon::messageClicked, this,
            [this] { HandleTrayMessage(TrayCode::kBalloonClicked); });
  }
  AddToTray();
  // The starting point for CheckTrayHost: if no tray is there now, one found at a later poll
  // counts as returned and gets the icon again.
  m_trayWasAvailable = m_trayAvailable();
  // The flag is not cleared on hiding, so showing the icon again does not raise the event a second
  // time.
  if (!m_trayWasAvailable && !m_unavailableReported) {
    m_unavailableReported = true;
    Fire(TrayUnavailable);
  }
  m_hostPoll.start();
}

void CNotifyIcon::AddToTray() {
  m_tray->setIcon(m_icon);
  m_tray->setToolTip(m_text);
  // The add is not checked: the icon counts as shown, and a returning tray
  // host gets it again.
  m_tray->show();
  ++m_addCount;
}

void CNotifyIcon::OnTrayHostCreated() {
  if (!m_visible || !m_tray) return;
  // show() does nothing on an icon Qt already counts as visible, so it is hidden first to make the
  // add a real one.
  m_tray->hide();
  AddToTray();
}

void CNotifyIcon::CheckTrayHost() {
  const bool available = m_trayAvailable();
  // Acts only on the change from absent to present; a tray that simply stays there is left alone.
  if (available && !m_trayWasAvailable) OnTrayHostCreated();
  m_trayWasAvailable = available;
}

void CNotifyIcon::ShowBalloon() {
  // Only the shown copies are cut. They are recorded before the visibility check, so they also
  // cover balloons asked for while the icon is hidden.
  m_shownTitle = m_balloonTitle.left(kMaxBalloonTitle);
  m_shownText = m_balloonText.left(kMaxBalloonText);
  ++m_balloonCount;
  if (!m_visible) return;
  if (!m_tray || !m_trayAvailable()) {
    // No tray to show it from: the desktop's notification service shows it.
    if (!m_desktop) m_desktop = std::make_unique<CDesktopNotifications>(m_notificationBus);
    ++m_desktopNotices;
    m_desktop->Notify(m_shownTitle, m_shownText, m_balloonIcon);
    return;
  }
  // Qt takes 0 as "stay until clicked", not as the desktop's own time.
  m_shownTimeout = kBalloonTimeoutMs;
  m_tray->showMessage(m_shownTitle, m_shownText, ToQt(m_balloonIcon), m_shownTimeout);
  // Qt has no signal for a balloon appearing, so the event is raised right after the hand-over.
  HandleTrayMessage(TrayCode::kBalloonShown);
  // Starting a running timer begins it anew: a second balloon 4 s after the first gives one
  // BalloonTipClosed, 10 s after the second.
  m_balloonTimer.start();
}

void CNotifyIcon::Fire(CDelegateList<CEventHandler>& list, int button, int clicks) {
  // The arguments live on this stack frame, so a handler must not keep the pointer.
  CNotifyMouseEventArgs args(button, clicks);
  list.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
}

void CNotifyIcon::Fire(CDelegateList<CEventHandler>& list) {
  CEventArgs args;
  list.Fire(static_cast<void*>(this), &args);
}

void CNotifyIcon::HandleTrayMessage(TrayCode code, int button) {
  switch (code) {
    case TrayCode::kButtonDown:
      Fire(MouseDown, button, 1);
      break;
    case TrayCode::kDoubleClick:
      Fire(DoubleClick, button, 2);
      Fire(MouseDoubleClick, button, 2);
      m_doubleClicked = true;
      Fire(MouseDown, button, 2);
      break;
    case TrayCode::kButtonUp:
      Fire(MouseUp, button, 1);
      if (!m_doubleClicked) {
        Fire(Click, button, 1);
        Fire(MouseClick, button, 1);
      }
      // Cleared on each release, so a double click suppresses the Click of one release and the
      // next single click counts again.
      m_doubleClicked = false;
      break;
    case TrayCode::kMouseMove:
      Fire(MouseMove, 0, 0);
      break;
    case TrayCode::kBalloonShown:
      Fire(BalloonTipShown);
      break;
    case TrayCode::kBalloonClosed:
      Fire(BalloonTipClosed);
      break;
    case TrayCode::kBalloonClicked:
      // Without this the timer would later report the clicked balloon as closed too.
      m_balloonTimer.stop();
      Fire(BalloonTipClicked);
      break;
  }
}
