#include "widgets/frame_animation.h"

#include <algorithm>

namespace quendra {

FrameAnimation::FrameAnimation(std::chrono::milliseconds duration, int framesPerSecond, QObject *parent)
    : QObject(parent), m_duration(std::max<qint64>(1, duration.count())), m_framesPerSecond(std::max(1, framesPerSecond)) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % late, which would let frames slip by one now and then.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameAnimation::advance);
}

qint64 FrameAnimation::currentTime() const {
    return m_before + (m_state == QAbstractAnimation::Running ? m_clock.elapsed() : 0);
}

qreal FrameAnimation::value() const { return valueAt(currentTime()); }

qreal FrameAnimation::valueAt(qint64 time) const { return qreal(time % m_duration) / qreal(m_duration); }

void FrameAnimation::start() {
    m_before = 0;
    m_frame = 0;
    m_clock.start();
    m_state = QAbstractAnimation::Running;
    emit valueChanged(0);
    scheduleNextFrame();
}

void FrameAnimation::pause() {
    if (m_state != QAbstractAnimation::Running)
        return;
    m_before += m_clock.elapsed();
    m_timer.stop();
    m_state = QAbstractAnimation::Paused;
}

void FrameAnimation::resume() {
    if (m_state != QAbstractAnimation::Paused)
        return;
    m_clock.start();
    m_state = QAbstractAnimation::Running;
    scheduleNextFrame();
}

void FrameAnimation::advance() {
    if (m_state != QAbstractAnimation::Running)
        return;
    // A timer that fires a little early (some systems' timers round to the millisecond) finds
    // the frame it was set for not begun yet; it only waits on.
    // One reading of the clock for both, so that the value given belongs to the frame checked.
    const qint64 now = currentTime();
    const qint64 frame = now * m_framesPerSecond / 1000;
    if (frame == m_frame) {
        scheduleNextFrame();
        return;
    }
    m_frame = frame;
    emit valueChanged(valueAt(now));
    // A receiver may have paused it meanwhile.
    if (m_state == QAbstractAnimation::Running)
        scheduleNextFrame();
}

// Wakes at the start of the next frame: frame k begins at k / framesPerSecond seconds.
void FrameAnimation::scheduleNextFrame() {
    const qint64 now = currentTime();
    const qint64 next = now * m_framesPerSecond / 1000 + 1;
    const qint64 due = (next * 1000 + m_framesPerSecond - 1) / m_framesPerSecond;
    m_timer.start(int(std::max<qint64>(1, due - now)));
}

}  // namespace quendra
