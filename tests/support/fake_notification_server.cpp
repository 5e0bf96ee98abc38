#include "support/fake_notification_server.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QUuid>

namespace quendra::test {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

FakeNotificationServer::FakeNotificationServer()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("fake-notifications-%1").arg(QUuid::createUuid().toString()))) {
    m_connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    if (m_connection.isConnected())
        m_connection.interface()->registerService(kService, QDBusConnectionInterface::QueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
}

FakeNotificationServer::~FakeNotificationServer() {
    if (m_connection.isConnected()) {
        m_connection.unregisterService(kService);
        m_connection.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connection.name());
}

bool FakeNotificationServer::waitUntilOwned(int msecs) {
    if (!m_connection.isConnected())
        return false;
    QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired()) {
        if (m_connection.interface()->serviceOwner(kService).value() == m_connection.baseService())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return false;
}

void FakeNotificationServer::click(uint id) {
    Q_EMIT ActionInvoked(id, QStringLiteral("default"));
    Q_EMIT NotificationClosed(id, 2);
}

uint FakeNotificationServer::Notify(const QString &appName, uint, const QString &, const QString &summary,
                                    const QString &body, const QStringList &actions, const QVariantMap &hints, int) {
    if (m_failing) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("Notifications are switched off."));
        return 0;
    }
    const uint id = m_nextId++;
    m_notifications.append({id, appName, summary, body, actions, hints});
    if (m_onNotify)
        m_onNotify(m_notifications.last());
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

QStringList FakeNotificationServer::GetCapabilities() {
    if (!m_capabilities) {
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("No capabilities to tell."));
        return {};
    }
    return *m_capabilities;
}

}  // namespace quendra::test
