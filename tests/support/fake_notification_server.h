#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quendra::test {

// A desktop notification server (org.freedesktop.Notifications) living in the test process on a
// bus connection of its own, so the hub reaches it over the real session bus. It records every
// Notify call and can click a notification. Tests run under a private session bus.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    // Waits until the bus has given this server the service name (another test process may
    // hold it for a while). False when that did not happen within `msecs`.
    bool waitUntilOwned(int msecs = 30000);

    QList<Notification> notifications() const { return m_notifications; }
    void clearNotifications() { m_notifications.clear(); }

    // Answer the next Notify calls with a D-Bus error.
    void setFailing(bool failing) { m_failing = failing; }

    // What GetCapabilities answers ("actions" and "body" at first); nullopt: a D-Bus error.
    void setCapabilities(std::optional<QStringList> capabilities) { m_capabilities = std::move(capabilities); }

    // Called with each notification as it is shown, before the caller gets its answer.
    void setOnNotify(std::function<void(const Notification &)> onNotify) { m_onNotify = std::move(onNotify); }

    // The user clicks the notification: its "default" action, then it closes.
    void click(uint id);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_connection;
    QList<Notification> m_notifications;
    uint m_nextId = 1;
    bool m_failing = false;
    std::optional<QStringList> m_capabilities = QStringList{QStringLiteral("actions"), QStringLiteral("body")};
    std::function<void(const Notification &)> m_onNotify;
};

}  // namespace quendra::test
