#include "platform/notification_clicks.h"

namespace quendra {

void NotificationClicks::add(const QString &identifier, std::function<void()> onClick) {
    if (onClick)
        m_handlers.insert(identifier, std::move(onClick));
}

bool NotificationClicks::click(const QString &identifier) const {
    const auto found = m_handlers.constFind(identifier);
    if (found == m_handlers.constEnd())
        return false;
    // A copy: the handler may change the table it came from.
    const std::function<void()> handler = found.value();
    handler();
    return true;
}

void NotificationClicks::forget(const QString &identifier) { m_handlers.remove(identifier); }

bool NotificationClicks::contains(const QString &identifier) const { return m_handlers.contains(identifier); }

qsizetype NotificationClicks::size() const { return m_handlers.size(); }

}  // namespace quendra
