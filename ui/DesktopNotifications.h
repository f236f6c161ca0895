#pragma once
// CDesktopNotifications: notices through the desktop's notification
// service (org.freedesktop.Notifications on the session bus), for desktops
// that have no tray to show balloons from. Each notice replaces the one
// before, as a new balloon replaces the last.
//
//   CDesktopNotifications notices;                  // the session bus
//   notices.Notify(title, text, CNotifyIcon::kIconWarning);
//   CDesktopNotifications test(QStringLiteral("unix:path=/tmp/bus"));
//
// The call does not wait: the service's answer arrives on the event loop;
// a refused or unanswered notice is counted and written to the system log.
// The time-out asked for is the service's default (-1).
//
// Thread safety: interface thread only.
#include <QObject>
#include <QString>

#include <cstdint>

class CDesktopNotifications final : public QObject {
  Q_OBJECT
 public:
  // busAddress empty: the user's session bus.
  explicit CDesktopNotifications(QString busAddress = {}, QObject* parent = nullptr);
  ~CDesktopNotifications() override;

  // Hands one notice to the service; false when there is no bus to hand it
  // to (the answer is not awaited).
  bool Notify(const QString& title, const QString& text, int icon);

  // Notices the service took, and those it refused or never answered.
  int GetDeliveredCount() const { return m_delivered; }
  int GetFailedCount() const { return m_failed; }

 private:
  QString m_connectionName;
  bool m_own = false;
  uint32_t m_lastId = 0;
  int m_delivered = 0;
  int m_failed = 0;
};
