/*
 * Sends notices as asynchronous D-Bus calls and learns their outcome later. The constructor only
 * settles a connection name: that of the shared session bus, or of a separate connection opened to
 * the given address. Notify finds the connection by that name, queues the call and returns. The
 * answer, handled on the event loop, moves the counters and supplies the id that a later notice
 * replaces.
 */
#include "ui/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

#include "platform/SystemLog.h"
#include "ui/NotifyIcon.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that does not answer within this long counts as refusing.
constexpr int kReplyMs = 5000;
// The service's own display time.
constexpr int kDefaultExpiry = -1;

std::atomic<int> g_nextConnection{1};

// The icon names of the freedesktop naming scheme.
QString IconName(int icon) {
  switch (icon) {
    case CNotifyIcon::kIconInfo: return QStringLiteral("dialog-information");
    case CNotifyIcon::kIconWarning: return QStringLiteral("dialog-warning");
    case CNotifyIcon::kIconError: return QStringLiteral("dialog-error");
    default: return QString();
  }
}

// The urgency hint: errors stay until seen where the desktop supports it.
uchar Urgency(int icon) { return icon == CNotifyIcon::kIconError ? 2 : 1; }

}  // namespace

CDesktopNotifications::CDesktopNotifications(QString busAddress, QObject* parent) : QObject(parent) {
  if (busAddress.isEmpty()) {
    m_connectionName = QDBusConnection::sessionBus().name();
    return;
  }
  // Qt keeps connections by name, so the counter gives each object its own; with a shared name,
  // one destructor would disconnect the other's bus.
  m_connectionName = QStringLiteral("vexa-notices-%1").arg(g_nextConnection.fetch_add(1));
  m_own = true;
  QDBusConnection::connectToBus(busAddress, m_connectionName);
}

CDesktopNotifications::~CDesktopNotifications() {
  // The session bus connection is shared by the process and stays open.
  if (m_own) QDBusConnection::disconnectFromBus(m_connectionName);
}

bool CDesktopNotifications::Notify(const QString& title, const QString& text, int icon) {
  QDBusConnection bus(m_connectionName);
  if (!bus.isConnected()) {
    // No answer will ever arrive for this notice, so the failure is counted here.
    ++m_failed;
    platform::WriteSystemLog(platform::LogLevel::kWarning, "desktop notice not shown: no session bus");
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  // The urgency hint must travel as a D-Bus byte, hence the uchar; an int would be sent as another
  // type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Urgency(icon)));
  // The service fixes the order of these arguments. An id of 0, the initial value, asks for a new
  // notice instead of a replacement.
  call << QStringLiteral("VexaPrintDaemon") << m_lastId << IconName(icon) << title << text << QStringList() << hints
       << kDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<uint32_t> reply = *done;
    if (reply.isError()) {
      ++m_failed;
      platform::WriteSystemLog(platform::LogLevel::kWarning, "desktop notice not shown: " + reply.error().message().toStdString());
    } else {
      ++m_delivered;
      m_lastId = reply.value();
    }
    done->deleteLater();
  });
  return true;
}
