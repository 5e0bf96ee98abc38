#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace quendra {

// What set-up asks of the platform about a launcher entry (Start-menu shortcut, desktop entry)
// for the program, which some notification systems need to show its notifications.
enum class ShortcutPolicy {
    ignore,           // no entry needed
    requireNoCreate,  // an entry must exist; it is not created
    requireCreate,    // an entry must exist and is created when missing
};

struct DesktopNotification {
    QString identifier;  // unique per notification
    QString title;
    QString subtitle;
    QString body;
    bool silent = false;
    QStringList actions;  // labels of action buttons
};

// The desktop's notification system.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Prepares notifications sent under `appName`; gives whether the platform accepted it.
    // Once set-up was refused, every show() fails.
    virtual QCoro::Task<bool> setUp(QString appName, ShortcutPolicy policy) = 0;

    // Completes once the notification is handed to the system. `onClick` runs on the event
    // loop when the user clicks the notification.
    virtual QCoro::Task<> show(DesktopNotification notification, std::function<void()> onClick) = 0;
};

// The notification system of this desktop, shared by the whole program.
std::shared_ptr<DesktopNotifier> systemDesktopNotifier();

}  // namespace quendra
