#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace quendra {

// The largest size, at most `wanted` in each direction, at which a window framed by `frame`
// lies inside `available`.
QSize fittedWindowSize(QSize wanted, const QRect &available, const QMargins &frame);

// Keeps a fixed-size top-level window inside its screen: the window has its wanted size wherever
// that fits the screen's available area with the window frame, and otherwise the largest size
// that fits, still fixed. The rule is applied again whenever the window moves to another screen
// or its screen changes (resolution, scale, taskbar).
class WindowFit : public QObject {
    Q_OBJECT
public:
    explicit WindowFit(QWidget *window);

    QWidget *window() const { return m_window; }
    QSize wantedSize() const { return m_wanted; }
    // The size the window may have on its current screen.
    QSize fittedSize() const;
    // The area the window's frame has to stay in.
    QRect availableArea() const;

    // Makes `size` the wanted size and fixes the window at the size that fits; an invalid size
    // lets the window be.
    void fixSize(QSize size);
    // The size that fits for a wanted `size` on the window's current screen.
    QSize bounded(QSize size) const;
    // Moves the window so that its frame is centred in the available area.
    void centre();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followScreen();
    // Fixes the window at the size that fits now; a window that had to change size is moved as
    // little as it takes to lie inside the available area.
    void refit();
    QMargins frameMargins() const;

    QPointer<QWidget> m_window;
    QSize m_wanted;
    QPointer<QScreen> m_screen;
    QList<QMetaObject::Connection> m_screenSignals;
    QMargins m_frame;
    bool m_refitPending = false;
};

}  // namespace quendra
