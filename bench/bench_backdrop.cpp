// The cost of one frame of the sign-in screen's backdrop at the window's size (1100 x 760),
// painted as the screen paints it, over a whole cycle at 24 frames a second; beside the floor,
// one plain fill of the same area (a frame cannot cost less than writing every pixel once).
// Runs without a display; under valgrind --tool=callgrind it counts the same instructions every
// run, which tells a change of the painting apart from the machine's load.
//
//   bench_backdrop [ROUNDS]      (default 5; the best round is printed)

#include "figures.h"
#include "widgets/wireframe_auth_background.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace quendra;

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Painted on the GUI thread, as the hub paints (see gui_thread_painting.cpp).
    qputenv("QT_NO_GUI_THREADPOOL", "1");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QSize size(1100, 760);
    const int frames = int(WireframeAuthBackground::cycle.count()) * WireframeAuthBackground::framesPerSecond / 1000;
    // The window's backing store on X: 32 bits a pixel, opaque.
    QImage target(size, QImage::Format_RGB32);
    WireframeFrameCache cache;

    QList<double> frameMs, fillMs;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i) {
            QPainter painter(&target);
            cache.paint(painter, size, qreal(i) / frames, QRect(QPoint(0, 0), size));
        }
        frameMs << timer.nsecsElapsed() / 1e6 / frames;
        timer.restart();
        for (int i = 0; i < frames; ++i) {
            QPainter painter(&target);
            painter.fillRect(QRect(QPoint(0, 0), size), QColor::fromRgb(i % 2 ? 0xFF050506 : 0xFF050507));
        }
        fillMs << timer.nsecsElapsed() / 1e6 / frames;
    }
    const double frame = best(frameMs), fill = best(fillMs);
    std::printf("Backdrop of the sign-in screen, %d x %d, %d frames of a cycle, best of %d rounds\n", size.width(),
                size.height(), frames, rounds);
    std::printf("  one frame         %8.3f ms  (%.1f %% of one core at %d frames a second)\n", frame,
                frame * WireframeAuthBackground::framesPerSecond / 10, WireframeAuthBackground::framesPerSecond);
    std::printf("  one plain fill    %8.3f ms\n", fill);
    std::printf("\n| figure | hub | floor | ratio |\n|---|---|---|---|\n");
    std::printf("| sign-in backdrop: one frame, 1100 x 760 | %.2f ms | %.2f ms (one plain fill) | %.1fx |\n", frame, fill,
                frame / fill);
    return 0;
}
