#pragma once

#include <QBrush>
#include <QImage>
#include <QPen>
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include "widgets/frame_animation.h"

#include <array>
#include <chrono>
#include <vector>

class QPainter;
class QWindow;

namespace quendra {

// One drifting figure: an outer polygon, a smaller inner one, and the line joining the centres
// of their bounding boxes.
struct WireframeFigure {
    QPointF centre;
    qreal radius = 0;
    int outerSides = 0;
    qreal outerRotation = 0;
    QPainterPath outer;
    int innerSides = 0;
    QPointF innerCentre;
    qreal innerRotation = 0;
    QPainterPath inner;
    QLineF link;
};

// One frame of the wireframe at animation value t (0 <= t < 1).
class WireframePainter {
public:
    static constexpr int figureCount = 7;
    static constexpr qreal gridCell = 48;

    explicit WireframePainter(qreal t) : m_t(t) {}
    qreal t() const { return m_t; }

    // The seven figures over an area of `size`.
    std::vector<WireframeFigure> figures(QSizeF size) const;
    // How far the grid has slid, in [0, gridCell).
    qreal gridShift() const;
    // Figures, then the grid over them, on an area of `size` at the painter's origin.
    void paint(QPainter &painter, QSizeF size) const;
    void paintFigures(QPainter &painter, QSizeF size) const;
    void paintGrid(QPainter &painter, QSizeF size) const;
    // A value that is not a number counts as different.
    bool shouldRepaint(const WireframePainter &previous) const { return !(previous.m_t == m_t); }

    // A closed polygon of `sides` sides: sides + 1 points, the last on top of the first.
    static QPainterPath polygonPath(QPointF centre, qreal radius, qreal rotation, int sides);

private:
    qreal m_t;
};

// Paints the backdrop's frames over and over, each the frame paintFrame draws (to a few units per
// channel: it is painted in another order, and a line in pieces of one colour each) at a
// fraction of its cost:
//
// - The vignette is folded into the colours. It lays the page colour at opacity a over
//   everything beneath it, which leaves the page colour as it is; so a line of colour C and
//   opacity o under the vignette looks like a line of colour a page + (1 - a) C and opacity o
//   over the page, and nothing is laid over the whole area.
// - The page and the grid's vertical lines are one opaque row copied down each band of rows
//   (see paintPageAndColumns); the horizontal lines come last, a row of the vignetted accent each.
// - The outlines, the inner polygons and the links are stroked as straight pieces, each in one
//   plain colour, and a small piece at each corner: Qt fills a plain colour several times faster
//   than a gradient, and strokes thick straight lines faster than the outline of a whole path.
class WireframeFrameCache {
public:
    // Rows of one band of the grid's vertical lines.
    static constexpr int gridBand = 24;
    static constexpr qreal outlineOpacity = 0.38;
    static constexpr qreal innerOpacity = 0.14;
    static constexpr qreal linkOpacity = 0.22;

    // All layers below the child for the frame at t, within `area`.
    void paint(QPainter &painter, QSize size, qreal t, const QRegion &area);
    // Frees what is kept; the next frame makes it again.
    void clear();
    // The size of the area the kept pens and blocks were made for; empty when none are kept.
    QSize keptSize() const { return m_size; }
    qsizetype bytesKept() const;

    // A pen of the accent at `opacity` as it shows through the vignette over an area of `size`.
    static QPen vignettedPen(QSizeF size, qreal width, qreal opacity);
    // How much of what lies under the vignette shows through at `point`: 1 - its opacity there.
    static qreal vignetteTransparency(QSizeF size, QPointF point);
    // The accent at `opacity` as it shows through the vignette at one point.
    static QColor shownColour(QSizeF size, QPointF at, qreal opacity);
    // The outline of a regular polygon (vertices as WireframePainter::polygonPath puts them)
    // with miter joins and `pen`'s width, in pieces that do not overlap, each in the colour of
    // the accent at `opacity` under the vignette where it lies; `pen`, the vignetted gradient,
    // for a polygon drawn whole.
    static void strokeRegularPolygon(QPainter &painter, const QPen &pen, qreal opacity, QSizeF size, QPointF centre,
                                     qreal radius, qreal rotation, int sides);
    // A straight line in pieces short enough for one colour each, as above; on a small area,
    // whole with `pen`, the vignetted gradient. `asBands`: filled as the band the line covers.
    static void drawLineInPieces(QPainter &painter, QPen pen, qreal opacity, QSizeF size, QLineF line, bool asBands);

private:
    static qreal longestPiece(QSizeF size, qreal opacity);
    void paintPageAndColumns(QPainter &painter, QSize size, qreal shift, const QRect &bounds);
    void paintRows(QPainter &painter, QSize size, qreal shift, const QRect &bounds);

    QSize m_size;
    QPen m_outline;
    QPen m_inner;
    QPen m_link;
    // One row of the page with the vertical lines, the accent over the page at every opacity,
    // and the horizontal lines' brush.
    QImage m_row;
    std::array<QRgb, 256> m_texels{};
    QBrush m_gridRow;
};

// The animated backdrop of the sign-in screen: drifting orange polygons, a sliding grid and a
// dark vignette, with the child drawn on top.
class WireframeAuthBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds cycle{18000};
    // Frames are painted at this rate, and the animation advances at it: no line moves more than
    // a pixel and a half from one frame to the next even so (figures up to 37 px/s, the grid
    // 14 px/s).
    static constexpr int framesPerSecond = 24;

    explicit WireframeAuthBackground(QWidget *child, QWidget *parent = nullptr);
    ~WireframeAuthBackground() override;

    QWidget *child() const { return m_child; }
    // The animation value of the frame on show; 0 until the animation runs.
    qreal t() const { return m_t; }
    // Null until the background is first shown.
    const FrameAnimation *animation() const { return m_animation; }
    // Whether the animation's clock runs: only while the background can be seen, that is while
    // it is visible in a window that is exposed and not minimised.
    bool isAnimating() const;

    // All layers below the child (fill, wireframe, vignette) for one frame, painted afresh.
    static void paintFrame(QPainter &painter, QSizeF size, qreal t);
    // The frame the animation value `t` belongs to.
    static int frameOf(qreal t);

    const WireframeFrameCache &frameCache() const { return m_cache; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs the clock while the background can be seen and stops it otherwise; it goes on from
    // where it stopped.
    void updateClock();
    void watchWindow();

    QWidget *m_child = nullptr;
    FrameAnimation *m_animation = nullptr;
    QPointer<QWindow> m_window;
    qreal m_t = 0;
    WireframeFrameCache m_cache;
};

}  // namespace quendra
