#include "widgets/window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace quendra {

QSize fittedWindowSize(QSize wanted, const QRect &available, const QMargins &frame) {
    if (!available.isValid())
        return wanted;
    const int width = available.width() - frame.left() - frame.right();
    const int height = available.height() - frame.top() - frame.bottom();
    return QSize(std::clamp(width, 1, std::max(1, wanted.width())), std::clamp(height, 1, std::max(1, wanted.height())));
}

WindowFit::WindowFit(QWidget *window) : QObject(window), m_window(window) {
    window->installEventFilter(this);
    followScreen();
}

QRect WindowFit::availableArea() const {
    QScreen *screen = m_window ? m_window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins WindowFit::frameMargins() const {
    // Known once the platform has framed the window; until then the frame it had last. The
    // window and the widget may round a frame of fractional logical pixels differently: the
    // larger one counts.
    if (m_window && m_window->windowHandle()) {
        const QMargins platform = m_window->windowHandle()->frameMargins();
        const QRect outer = m_window->frameGeometry();
        const QRect inner = m_window->geometry();
        const QMargins frame(std::max(platform.left(), inner.left() - outer.left()),
                             std::max(platform.top(), inner.top() - outer.top()),
                             std::max(platform.right(), outer.right() - inner.right()),
                             std::max(platform.bottom(), outer.bottom() - inner.bottom()));
        if (!frame.isNull())
            return frame;
    }
    return m_frame;
}

QSize WindowFit::bounded(QSize size) const { return fittedWindowSize(size, availableArea(), frameMargins()); }

QSize WindowFit::fittedSize() const { return bounded(m_wanted); }

void WindowFit::fixSize(QSize size) {
    m_wanted = size;
    refit();
}

void WindowFit::centre() {
    if (!m_window)
        return;
    const QMargins frame = frameMargins();
    QRect outer(QPoint(), m_window->size().grownBy(frame));
    outer.moveCenter(availableArea().center());
    m_window->move(outer.topLeft());
}

void WindowFit::refit() {
    followScreen();
    if (!m_window || !m_wanted.isValid())
        return;
    const QSize size = fittedSize();
    if (size == m_window->size() && m_window->minimumSize() == size && m_window->maximumSize() == size)
        return;
    // Not setFixedSize(), which leaves the size alone when the limits are already the ones.
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    // Moved as little as it takes, so a window the user placed stays near where it was.
    const QMargins frame = frameMargins();
    const QRect available = availableArea();
    QRect outer(m_window->pos(), size.grownBy(frame));
    if (!available.contains(outer)) {
        outer.moveLeft(std::clamp(outer.left(), available.left(), std::max(available.left(), available.right() - outer.width() + 1)));
        outer.moveTop(std::clamp(outer.top(), available.top(), std::max(available.top(), available.bottom() - outer.height() + 1)));
        m_window->move(outer.topLeft());
    }
}

void WindowFit::followScreen() {
    QScreen *screen = m_window ? m_window->screen() : nullptr;
    if (screen == m_screen)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_screenSignals))
        disconnect(connection);
    m_screenSignals.clear();
    m_screen = screen;
    if (!screen)
        return;
    m_screenSignals << connect(screen, &QScreen::availableGeometryChanged, this, &WindowFit::refit)
                    << connect(screen, &QScreen::geometryChanged, this, &WindowFit::refit)
                    << connect(screen, &QScreen::logicalDotsPerInchChanged, this, &WindowFit::refit);
}

bool WindowFit::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            refit();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moved to another monitor, framed by the platform after showing, or given a size of
            // the platform's choosing: the rule is applied again once the event is handled.
            m_frame = frameMargins();
            if (!m_refitPending) {
                m_refitPending = true;
                QTimer::singleShot(0, this, [this] {
                    m_refitPending = false;
                    refit();
                });
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quendra
