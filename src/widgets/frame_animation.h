#pragma once

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace quendra {

// A repeating animation whose value runs linearly from 0 to 1 over `duration` and starts again at
// 0, advanced once per frame, at `framesPerSecond`, while it runs. Qt's own animations advance
// at the display's rate (60 times a second) however few frames are painted, and every wake-up of
// the event loop costs the process as much as a small paint; this one wakes only when a frame
// is due. Paused, it holds its time, and it goes on from there when resumed.
class FrameAnimation : public QObject {
    Q_OBJECT
public:
    FrameAnimation(std::chrono::milliseconds duration, int framesPerSecond, QObject *parent = nullptr);

    QAbstractAnimation::State state() const { return m_state; }
    int duration() const { return int(m_duration); }
    // It never ends.
    int loopCount() const { return -1; }
    // The time it has run, over every cycle, in milliseconds.
    qint64 currentTime() const;
    // The value at that time, in [0, 1).
    qreal value() const;

    // From the start (0), whatever its state.
    void start();
    void pause();
    void resume();

signals:
    void valueChanged(qreal value);

private:
    void advance();
    // The value at `time` milliseconds of running.
    qreal valueAt(qint64 time) const;
    void scheduleNextFrame();

    qint64 m_duration;
    int m_framesPerSecond;
    QAbstractAnimation::State m_state = QAbstractAnimation::Stopped;
    // Time run before the clock last started, and the clock running since.
    qint64 m_before = 0;
    QElapsedTimer m_clock;
    // The frame of the value last given.
    qint64 m_frame = 0;
    QTimer m_timer;
};

}  // namespace quendra
