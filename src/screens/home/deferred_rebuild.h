#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace quendra {

// Runs a view's rebuild once on the next turn of the event loop, however often it is asked for
// before then: a burst of notifications costs one rebuild, as one frame would.
class DeferredRebuild {
public:
    // `owner` holds this object; the pending rebuild dies with it.
    DeferredRebuild(QObject *owner, std::function<void()> rebuild) : m_owner(owner), m_rebuild(std::move(rebuild)) {}
    DeferredRebuild(const DeferredRebuild &) = delete;
    DeferredRebuild &operator=(const DeferredRebuild &) = delete;

    void schedule() {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, m_owner, [this] {
            m_pending = false;
            m_rebuild();
        });
    }

private:
    QObject *m_owner;
    std::function<void()> m_rebuild;
    bool m_pending = false;
};

}  // namespace quendra
