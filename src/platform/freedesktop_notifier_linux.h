#pragma once

#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

namespace quendra {

// Notifications through the org.freedesktop.Notifications service on the session bus. A click
// on a notification arrives as its "default" action.
class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus());
    ~FreedesktopNotifier() override;

    QCoro::Task<bool> setUp(QString appName, ShortcutPolicy policy) override;
    QCoro::Task<> show(DesktopNotification notification, std::function<void()> onClick) override;

    // The launcher entry notifications name in their "desktop-entry" hint, e.g. "quendra-core".
    static QString desktopEntryName();
    // Where that entry lives for the current user.
    static QString desktopEntryPath();
    // Writes the entry when missing; false when it could not be written.
    static bool ensureDesktopEntry(const QString &appName);
    // The text with "&", "<", ">" and both quotes written as markup entities.
    static QString markupEscaped(const QString &text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_connection;
    QString m_appName;
    bool m_setUp = false;
    bool m_accepted = false;
    QString m_refusal;
    QHash<uint, std::function<void()>> m_clickHandlers;
};

}  // namespace quendra
