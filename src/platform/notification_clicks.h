#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace quendra {

// Which click handler belongs to which notification. A notification system that reports a click
// names the notification it was on; only that notification's handler runs.
class NotificationClicks {
public:
    // Remembers the handler of the notification `identifier`; an empty handler is not kept.
    void add(const QString &identifier, std::function<void()> onClick);

    // Runs the handler of the notification `identifier`; false when none is known. The handler
    // may add or forget notifications while it runs.
    bool click(const QString &identifier) const;

    // The notification can no longer be clicked (closed, replaced or dismissed).
    void forget(const QString &identifier);

    bool contains(const QString &identifier) const;
    qsizetype size() const;

private:
    QHash<QString, std::function<void()>> m_handlers;
};

}  // namespace quendra
