#include "theme/quendra_theme.h"
#include "widgets/wireframe_auth_background.h"

#include <QLabel>
#include <QPainter>
#include <QTest>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace quendra;

namespace {

bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }

QPointF firstPoint(const QPainterPath &path) { return path.elementAt(0); }

// The format of a window's backing store here.
QImage blankImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage directFrame(QSize size, qreal t) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    WireframeAuthBackground::paintFrame(painter, QSizeF(size), t);
    return image;
}

// The picture as defined, layer by layer, without rounding to 8 bits between the layers.
QImage preciseFrame(QSize size, qreal t) {
    QImage image(size, QImage::Format_RGBA32FPx4_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WireframeAuthBackground::paintFrame(painter, QSizeF(size), t);
    return image;
}

struct Deviation {
    double largest = 0;  // units of 1/255 in one channel
    double shareOverOne = 0;  // of the pixels, those more than one unit off in a channel
};

Deviation deviation(const QImage &frame, const QImage &precise) {
    Deviation d;
    qsizetype over = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor p = frame.pixelColor(x, y), q = precise.pixelColor(x, y);
            const double off = 255 * std::max({std::abs(p.redF() - q.redF()), std::abs(p.greenF() - q.greenF()),
                                               std::abs(p.blueF() - q.blueF())});
            d.largest = std::max(d.largest, off);
            over += off > 1 ? 1 : 0;
        }
    }
    d.shareOverOne = double(over) / (double(frame.width()) * frame.height());
    return d;
}

// The largest difference of one channel between two images of the same size.
int largestDifference(const QImage &a, const QImage &b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
        }
    }
    return largest;
}

}  // namespace

class WireframeAuthBackgroundTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstFigureAtTheStartOfACycle_data();
    void firstFigureAtTheStartOfACycle();
    void figuresKeepTheirSidesAndStayInTheUpperHalf();
    void polygonPathIsClosedOnItsFirstPoint();
    void gridSlidesAndRestartsWithTheCycle();
    void repaintsWheneverTheValueDiffers();
    void paintedFrameShowsTheFigures();
    void vignetteDarkensByDistanceFromItsCentre();
    void zeroSizeDrawsNothing_data();
    void zeroSizeDrawsNothing();
    void animationRunsOnceShown();
    void cachedFrameEqualsTheDirectOne_data();
    void cachedFrameEqualsTheDirectOne();
    void paintingPartOfAFrame();
    void framesArePacedAndTheCacheGoesWhenHidden();
    void frameAnimationWakesOncePerFrameAndWraps();
    void clockStopsWhileMinimised();
};

void WireframeAuthBackgroundTest::firstFigureAtTheStartOfACycle_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("landscape") << QSizeF(1000, 600);
    QTest::newRow("portrait") << QSizeF(500, 900);
}

void WireframeAuthBackgroundTest::firstFigureAtTheStartOfACycle() {
    QFETCH(QSizeF, size);
    const qreal shorter = std::min(size.width(), size.height());
    const WireframeFigure first = WireframePainter(0).figures(size).at(0);

    const QPointF centre(0.15 * size.width(), 0.28 * size.height());
    QVERIFY(near(first.centre, centre));
    QCOMPARE(first.outerSides, 3);
    QCOMPARE(first.radius, 0.12 * shorter);
    // First vertex at angle 0.
    QVERIFY(near(firstPoint(first.outer), centre + QPointF(0.12 * shorter, 0)));

    QCOMPARE(first.innerSides, 4);
    QVERIFY(near(first.innerCentre, centre + QPointF(24, 0)));
    QVERIFY(near(firstPoint(first.inner), centre + QPointF(24 + 0.066 * shorter, 0)));

    QVERIFY(near(first.link.p1(), first.outer.boundingRect().center()));
    QVERIFY(near(first.link.p2(), first.inner.boundingRect().center()));
}

void WireframeAuthBackgroundTest::figuresKeepTheirSidesAndStayInTheUpperHalf() {
    const QSizeF size(1100, 760);
    constexpr std::array outerSides{3, 4, 5, 6, 3, 4, 5};
    constexpr std::array innerSides{4, 5, 6, 7, 4, 5, 6};
    for (int step = 0; step < 100; ++step) {
        const auto figures = WireframePainter(step / 100.0).figures(size);
        QCOMPARE(int(figures.size()), 7);
        for (int i = 0; i < 7; ++i) {
            const WireframeFigure &f = figures[i];
            QCOMPARE(f.outerSides, outerSides[i]);
            QCOMPARE(f.innerSides, innerSides[i]);
            QVERIFY(f.centre.x() >= 0.10 * size.width() && f.centre.x() <= 0.92 * size.width());
            QVERIFY(f.centre.y() >= 0.12 * size.height() && f.centre.y() <= 0.48 * size.height());
        }
    }
}

void WireframeAuthBackgroundTest::polygonPathIsClosedOnItsFirstPoint() {
    const QPainterPath path = WireframePainter::polygonPath(QPointF(10, 20), 5, std::numbers::pi / 2, 4);
    QVERIFY(path.elementCount() >= 5);
    QVERIFY(near(path.elementAt(0), QPointF(10, 25)));
    QVERIFY(near(path.elementAt(1), QPointF(5, 20)));
    QVERIFY(std::abs(QPointF(path.elementAt(4)).x() - 10) < 1e-9);
    QVERIFY(std::abs(QPointF(path.elementAt(4)).y() - 25) < 1e-9);
}

void WireframeAuthBackgroundTest::gridSlidesAndRestartsWithTheCycle() {
    QCOMPARE(WireframePainter(0).gridShift(), 0.0);
    // 80π per cycle, modulo one 48 px cell.
    QVERIFY(std::abs(WireframePainter(0.5).gridShift() - std::fmod(40 * std::numbers::pi, 48)) < 1e-9);
    const qreal endOfCycle = WireframePainter(0.9999).gridShift();
    QVERIFY(endOfCycle >= 0 && endOfCycle < 48);
    QVERIFY(std::abs(endOfCycle - 0) > 1);  // the two ends of a cycle do not meet
    const auto start = WireframePainter(0).figures(QSizeF(800, 600));
    const auto end = WireframePainter(0.9999).figures(QSizeF(800, 600));
    QVERIFY((start[1].centre - end[1].centre).manhattanLength() > 1);
}

void WireframeAuthBackgroundTest::repaintsWheneverTheValueDiffers() {
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    QVERIFY(WireframePainter(0.5).shouldRepaint(WireframePainter(0.25)));
    QVERIFY(!WireframePainter(0.5).shouldRepaint(WireframePainter(0.5)));
    QVERIFY(WireframePainter(nan).shouldRepaint(WireframePainter(nan)));
}

void WireframeAuthBackgroundTest::paintedFrameShowsTheFigures() {
    const QSize size(1000, 600);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        WireframeAuthBackground::paintFrame(painter, QSizeF(size), 0);
    }
    const QColor page = QuendraTheme::color(QuendraTheme::pageBackground);
    // Opaque page background everywhere, the vignette darkest at the corners.
    QCOMPARE(image.pixelColor(999, 599).alpha(), 255);
    QCOMPARE(image.pixelColor(999, 599), page);
    // The first triangle's edge from its vertex at angle 0 towards the one at 120°: orange shows
    // through the vignette half-way along it.
    const QPointF centre(150, 168);
    const qreal r = 72;
    const QPointF a = centre + QPointF(r, 0);
    const QPointF b = centre + QPointF(r * std::cos(2 * std::numbers::pi / 3), r * std::sin(2 * std::numbers::pi / 3));
    const QPoint middle = ((a + b) / 2).toPoint();
    int warmest = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor pixel = image.pixelColor(middle + QPoint(dx, dy));
            warmest = std::max(warmest, pixel.red() - pixel.blue());
        }
    }
    QVERIFY2(warmest > 4, qPrintable(QString::number(warmest)));
    // Away from every line the page shows.
    const QColor empty = image.pixelColor(20, 20);
    QVERIFY(empty.red() - empty.blue() <= 1);
}

// The vignette is read where only it changes the picture: along a horizontal grid line below
// the figures, whose faint orange it lets through by (1 - its opacity). Centred at (W/2, 0.4 H),
// radius 1.1 x the shorter side, opacity 0.72 at the centre, 0.92 half-way, 1 from the radius
// on: each of these shows in the ratios between points at known distances.
void WireframeAuthBackgroundTest::vignetteDarkensByDistanceFromItsCentre() {
    const QSizeF size(1600, 600);
    QImage image(size.toSize(), QImage::Format_RGBA64_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        WireframeAuthBackground::paintFrame(painter, size, 0);
    }
    const QPointF centre(800, 240);
    const qreal radius = 1.1 * 600;
    const int lineY = 528;  // a grid line (48 x 11) at t = 0, far below every figure
    // Orange let through at column x, over the rows the line may share, above the page's own.
    const auto warmth = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.redF() - c.blueF();
    };
    const auto orange = [&](int x) {
        qreal sum = 0;
        for (int y = lineY - 1; y <= lineY + 1; ++y)
            sum += warmth(x, y) - warmth(x, lineY - 12);
        return sum;
    };
    const auto transparency = [&](int x) {
        const qreal d = QLineF(centre, QPointF(x, lineY)).length() / radius;
        return d < 0.5 ? 0.28 - (0.28 - 0.08) * d / 0.5 : d < 1 ? 0.08 * (1 - d) / 0.5 : 0.0;
    };
    // The whole line, before the vignette: the grid pen (accent at 0.06) over the page.
    const QColor accent = QuendraTheme::color(QuendraTheme::accent);
    const QColor page = QuendraTheme::color(QuendraTheme::pageBackground);
    const qreal line = 0.06 * ((accent.redF() - accent.blueF()) - (page.redF() - page.blueF()));
    // Straight below the centre (0.44 of the radius away), then further and further right, up to
    // past the radius, and the mirror point left of the centre.
    for (const int x : {800, 900, 1100, 1300, 1400, 1500, 500}) {
        const qreal actual = orange(x) / line;
        QVERIFY2(std::abs(actual - transparency(x)) < 0.005,
                 qPrintable(QStringLiteral("x %1: %2 let through, expected %3").arg(x).arg(actual).arg(transparency(x))));
    }
    // Centred across: the same at equal distances left and right of the middle.
    QVERIFY(std::abs(orange(500) - orange(1100)) / line < 0.003);
}

void WireframeAuthBackgroundTest::zeroSizeDrawsNothing_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("no width") << QSizeF(0, 600);
    QTest::newRow("no height") << QSizeF(800, 0);
    QTest::newRow("nothing") << QSizeF(0, 0);
}

void WireframeAuthBackgroundTest::zeroSizeDrawsNothing() {
    QFETCH(QSizeF, size);
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        WireframeAuthBackground::paintFrame(painter, size, 0.3);
        WireframePainter(0.3).paint(painter, size);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }
    const auto figures = WireframePainter(0.3).figures(size);
    QCOMPARE(int(figures.size()), 7);
    QCOMPARE(figures[0].radius, 0.0);

    // Shown at that size inside a window, the background keeps ticking and every frame paints
    // without a fault.
    QWidget window;
    window.resize(200, 200);
    auto *background = new WireframeAuthBackground(new QLabel(QStringLiteral("child")), &window);
    background->setGeometry(QRect(QPoint(0, 0), size.toSize()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(background->animation() && background->t() > 0);
    window.repaint();
    QCOMPARE(background->size(), size.toSize());
}

void WireframeAuthBackgroundTest::animationRunsOnceShown() {
    auto *child = new QLabel(QStringLiteral("child"));
    WireframeAuthBackground background(child);
    QCOMPARE(background.child(), child);
    QCOMPARE(background.animation(), nullptr);
    background.resize(400, 300);
    background.show();
    QVERIFY(QTest::qWaitForWindowExposed(&background));
    QVERIFY(background.animation());
    QCOMPARE(background.animation()->duration(), 18000);
    QCOMPARE(background.animation()->loopCount(), -1);
    QCOMPARE(background.animation()->state(), QAbstractAnimation::Running);
    QTRY_VERIFY(background.t() > 0);
    QVERIFY(background.t() < 1);
}

void WireframeAuthBackgroundTest::cachedFrameEqualsTheDirectOne_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("t");
    for (const QSize size : {QSize(1100, 760), QSize(500, 900), QSize(333, 211)}) {
        // At 0.19 the grid has slid 47.75 px: a line straddles the edge of a cell.
        for (const qreal t : {0.0, 0.19, 0.25, 0.618034, 0.725, 0.9999}) {
            const QString name = QStringLiteral("%1x%2 at %3").arg(size.width()).arg(size.height()).arg(t);
            QTest::newRow(qPrintable(name)) << size << t;
        }
    }
}

void WireframeAuthBackgroundTest::cachedFrameEqualsTheDirectOne() {
    QFETCH(QSize, size);
    QFETCH(qreal, t);
    QImage cached = blankImage(size);
    WireframeFrameCache cache;
    {
        QPainter painter(&cached);
        // A frame from before at another size and time must leave nothing behind.
        cache.paint(painter, QSize(640, 480), 0.5, QRect(0, 0, 640, 480));
        cache.paint(painter, size, t, QRect(QPoint(0, 0), size));
    }
    QCOMPARE(cache.keptSize(), size);
    const Deviation off = deviation(cached, preciseFrame(size, t));
    // A few pixels where two pieces of a polygon's outline meet are off by up to 8 units; all
    // but one in 200 pixels are within a unit.
    QVERIFY2(off.largest <= 8, qPrintable(QString::number(off.largest)));
    QVERIFY2(off.shareOverOne <= 0.005, qPrintable(QString::number(off.shareOverOne)));
}

// Painted within an area, a frame changes that area only, as an exposed part of a window is
// painted.
void WireframeAuthBackgroundTest::paintingPartOfAFrame() {
    const QSize size(1100, 760);
    const QRegion area = QRegion(100, 50, 300, 200) + QRegion(600, 400, 250, 300);
    QImage image = blankImage(size);
    WireframeFrameCache cache;
    {
        QPainter painter(&image);
        cache.paint(painter, size, 0.2, QRect(QPoint(0, 0), size));
        cache.paint(painter, size, 0.7, area);
    }
    // Whole frames from a cache of their own.
    const auto wholeFrame = [&](qreal t) {
        QImage frame = blankImage(size);
        WireframeFrameCache other;
        QPainter painter(&frame);
        other.paint(painter, size, t, QRect(QPoint(0, 0), size));
        return frame;
    };
    const QImage before = wholeFrame(0.2);
    const QImage after = wholeFrame(0.7);
    int inside = 0, outside = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QImage &expected = area.contains(QPoint(x, y)) ? after : before;
            int &largest = area.contains(QPoint(x, y)) ? inside : outside;
            const QRgb p = image.pixel(x, y), q = expected.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    QVERIFY2(inside <= 1, qPrintable(QString::number(inside)));
    QVERIFY2(outside <= 1, qPrintable(QString::number(outside)));
    // The two frames do differ there, so the test sees which one was painted.
    QVERIFY(largestDifference(before, after) > 2);
}

void WireframeAuthBackgroundTest::framesArePacedAndTheCacheGoesWhenHidden() {
    QCOMPARE(WireframeAuthBackground::frameOf(0), 0);
    QCOMPARE(WireframeAuthBackground::frameOf(1.0), 18 * WireframeAuthBackground::framesPerSecond);

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    WireframeAuthBackground background(new QLabel(QStringLiteral("child")));
    background.resize(400, 300);
    background.installEventFilter(&counter);
    background.show();
    QVERIFY(QTest::qWaitForWindowExposed(&background));
    QTRY_VERIFY(background.t() > 0);
    int ticks = 0;
    connect(background.animation(), &FrameAnimation::valueChanged, &counter, [&ticks] { ++ticks; });
    counter.paints = 0;
    QTest::qWait(1000);
    // The animation wakes the program once a frame, not at the display's rate, and frames come
    // at most at the paced rate.
    const int fps = WireframeAuthBackground::framesPerSecond;
    QVERIFY2(ticks >= 4 && ticks <= fps + 2, qPrintable(QString::number(ticks)));
    QVERIFY2(counter.paints <= fps + 2, qPrintable(QString::number(counter.paints)));
    QCOMPARE(background.frameCache().keptSize(), background.size());

    background.hide();
    QVERIFY(background.frameCache().keptSize().isEmpty());
    QCOMPARE(background.animation()->state(), QAbstractAnimation::Paused);
}

// The clock on its own: a short cycle, so that it wraps within the test.
void WireframeAuthBackgroundTest::frameAnimationWakesOncePerFrameAndWraps() {
    FrameAnimation animation(std::chrono::milliseconds(300), 20);
    QCOMPARE(animation.state(), QAbstractAnimation::Stopped);
    std::vector<std::pair<qreal, qint64>> ticks;
    connect(&animation, &FrameAnimation::valueChanged, &animation,
            [&](qreal value) { ticks.emplace_back(value, animation.currentTime()); });
    animation.start();
    QCOMPARE(animation.state(), QAbstractAnimation::Running);
    QTest::qWait(700);
    // The start, then once per frame of 50 ms.
    QVERIFY2(ticks.size() >= 5 && ticks.size() <= 700 / 50 + 3, qPrintable(QString::number(ticks.size())));
    QCOMPARE(ticks.front().first, 0.0);
    bool wrapped = false;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const auto [value, time] = ticks[i];
        QVERIFY(value >= 0 && value < 1);
        // The value is the clock's when it was given, which the slot reads a moment later (a
        // millisecond or two on a loaded machine).
        qreal behind = std::fmod(qreal(time % 300) - value * 300 + 300, 300);
        if (behind > 150)
            behind -= 300;
        QVERIFY2(behind > -1e-6 && behind < 5, qPrintable(QStringLiteral("%1 at %2 ms").arg(value).arg(time)));
        // Each wake-up falls in a frame of its own.
        QVERIFY2(time * 20 / 1000 > ticks[i - 1].second * 20 / 1000,
                 qPrintable(QStringLiteral("%1 ms after %2 ms").arg(time).arg(ticks[i - 1].second)));
        wrapped = wrapped || value < ticks[i - 1].first;
    }
    QVERIFY(wrapped);

    animation.pause();
    QCOMPARE(animation.state(), QAbstractAnimation::Paused);
    const qint64 stoppedAt = animation.currentTime();
    const size_t ticksBefore = ticks.size();
    QTest::qWait(1000);
    QCOMPARE(animation.currentTime(), stoppedAt);
    QCOMPARE(ticks.size(), ticksBefore);
    // It goes on from where it stopped: the second spent paused is not skipped.
    animation.resume();
    QTRY_VERIFY(ticks.size() > ticksBefore);
    QVERIFY2(ticks.back().second >= stoppedAt && ticks.back().second - stoppedAt < 700,
             qPrintable(QStringLiteral("stopped at %1 ms, went on at %2 ms").arg(stoppedAt).arg(ticks.back().second)));

    animation.start();
    QVERIFY(animation.currentTime() < 50);
    QCOMPARE(ticks.back().first, 0.0);
}

// Minimised, the window keeps its widgets visible to Qt here; the clock stops all the same and
// goes on from where it stopped. (The window not exposed at all: tst_backdrop_on_display.)
void WireframeAuthBackgroundTest::clockStopsWhileMinimised() {
    QWidget window;
    window.resize(300, 200);
    auto *background = new WireframeAuthBackground(new QLabel(QStringLiteral("child")), &window);
    background->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(background->isAnimating() && background->t() > 0);

    window.showMinimized();
    QTRY_VERIFY(!background->isAnimating());
    const qint64 stoppedAt = background->animation()->currentTime();
    QTest::qWait(1000);
    QCOMPARE(background->animation()->currentTime(), stoppedAt);

    window.showNormal();
    QTRY_VERIFY(background->isAnimating());
    const qint64 resumedAt = background->animation()->currentTime();
    QVERIFY2(resumedAt >= stoppedAt && resumedAt - stoppedAt < 800,
             qPrintable(QStringLiteral("stopped at %1 ms, went on at %2 ms").arg(stoppedAt).arg(resumedAt)));
}

QTEST_MAIN(WireframeAuthBackgroundTest)
#include "tst_wireframe_auth_background.moc"
