#pragma once

#include <QBrush>
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <chrono>
#include <vector>

class QPainter;
class QVariantAnimation;

namespace quendra {

// One drifting figure: an outer polygon, a smaller inner one, and the line joining the centres
// of their bounding boxes.
struct WireframeFigure {
    QPointF centre;
    qreal radius = 0;
    int outerSides = 0;
    QPainterPath outer;
    int innerSides = 0;
    QPointF innerCentre;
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

// Paints the backdrop's frames over and over: the grid comes from one cell of the lattice,
// tiled, which is drawn again only when the grid has slid.
class WireframeFrameCache {
public:
    // All layers below the child for the frame at t, within `area`: the frame paintFrame draws,
    // to a unit per channel.
    void paint(QPainter &painter, QSize size, qreal t, const QRegion &area);
    // Frees what is kept; the next frame makes it again.
    void clear();
    qsizetype bytesKept() const;

private:
    qreal m_cellShift = -1;
    QBrush m_gridCell;
};

// The animated backdrop of the sign-in screen: drifting orange polygons, a sliding grid and a
// dark vignette, with the child drawn on top.
class WireframeAuthBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds cycle{18000};
    // Frames are painted at this rate, not at every tick of the animation: no line moves more
    // than a pixel and a half from one frame to the next even so (figures up to 37 px/s, the
    // grid 14 px/s).
    static constexpr int framesPerSecond = 24;

    explicit WireframeAuthBackground(QWidget *child, QWidget *parent = nullptr);
    ~WireframeAuthBackground() override;

    QWidget *child() const { return m_child; }
    // The animation value of the frame on show; 0 until the animation runs.
    qreal t() const { return m_t; }
    // Null until the background is first shown.
    QVariantAnimation *animation() const { return m_animation; }

    // All layers below the child (fill, wireframe, vignette) for one frame, painted afresh.
    static void paintFrame(QPainter &painter, QSizeF size, qreal t);
    // The frame the animation value `t` belongs to.
    static int frameOf(qreal t);

    const WireframeFrameCache &frameCache() const { return m_cache; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
    QVariantAnimation *m_animation = nullptr;
    qreal m_t = 0;
    WireframeFrameCache m_cache;
};

}  // namespace quendra
