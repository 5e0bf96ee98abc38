#pragma once

#include <QLineF>
#include <QPainterPath>
#include <QPointF>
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
    // A value that is not a number counts as different.
    bool shouldRepaint(const WireframePainter &previous) const { return !(previous.m_t == m_t); }

    // A closed polygon of `sides` sides: sides + 1 points, the last on top of the first.
    static QPainterPath polygonPath(QPointF centre, qreal radius, qreal rotation, int sides);

private:
    qreal m_t;
};

// The animated backdrop of the sign-in screen: drifting orange polygons, a sliding grid and a
// dark vignette, with the child drawn on top.
class WireframeAuthBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds cycle{18000};

    explicit WireframeAuthBackground(QWidget *child, QWidget *parent = nullptr);
    ~WireframeAuthBackground() override;

    QWidget *child() const { return m_child; }
    // The animation value of the frame on show; 0 until the animation runs.
    qreal t() const { return m_t; }
    // Null until the background is first shown.
    QVariantAnimation *animation() const { return m_animation; }

    // All layers below the child (fill, wireframe, vignette) for one frame.
    static void paintFrame(QPainter &painter, QSizeF size, qreal t);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
    QVariantAnimation *m_animation = nullptr;
    qreal m_t = 0;
};

}  // namespace quendra
