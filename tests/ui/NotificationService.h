/*
 * Answers Notify calls inside the test process, over a D-Bus connection separate from that of the
 * code under test. The constructor connects, exports the object and claims the name; the
 * destructor undoes this. Incoming calls run as slots from the event loop, so a test must process
 * events before it reads notices.
 */
#pragma once
// A stand-in for the desktop's notification service on a test bus: it owns
// org.freedesktop.Notifications and records every Notify call.
//
//   CPrivateSessionBus bus; bus.Start();
//   CNotificationService service(bus.Address());
//   ASSERT_TRUE(service.IsRegistered());
//   ... WaitFor([&] { return !service.notices.empty(); });
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <string>
#include <vector>

class CNotificationService final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Notice {
    QString app;
    uint replaces;
    QString icon;
    QString summary;
    QString body;
    int timeout;
  };

  explicit CNotificationService(const std::string& address)
      : m_bus(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("notification-service"))) {
    // The object is exported before the name is claimed, so a client that sees the name also finds
    // the object. If the export fails, the name is not requested.
    m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                        QDBusConnection::ExportAllSlots) &&
                   m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~CNotificationService() override {
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    // Frees the fixed connection name; otherwise a later instance would get this old connection
    // back instead of one to its own bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
  }

  bool IsRegistered() const { return m_registered; }
  std::vector<Notice> notices;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int timeout) {
    notices.push_back({app, replaces, icon, summary, body, timeout});
    // The count serves as the notice's id, so ids start at 1 and 0 stays free to mean "replaces
    // nothing".
    return static_cast<uint>(notices.size());
  }

 private:
  QDBusConnection m_bus;
  bool m_registered = false;
};
