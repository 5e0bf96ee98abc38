#include "widgets/wireframe_auth_background.h"

#include "theme/quendra_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quendra {

namespace {

constexpr qreal twoPi = 2 * std::numbers::pi;

QPen accentPen(qreal width, qreal opacity) {
    QPen pen(QuendraTheme::withOpacity(QuendraTheme::accent, opacity), width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QPen gridPen() { return accentPen(1.0, 0.06); }

// Centred horizontally, a tenth of the height above the middle.
QRadialGradient vignette(QSizeF size) {
    const qreal w = size.width();
    const qreal h = size.height();
    const QRgb page = QuendraTheme::pageBackground;
    QRadialGradient gradient(QPointF(w / 2, h / 2 - 0.1 * h), 1.1 * std::min(w, h));
    gradient.setColorAt(0.0, QuendraTheme::withOpacity(page, 0.72));
    gradient.setColorAt(0.5, QuendraTheme::withOpacity(page, 0.92));
    gradient.setColorAt(1.0, QuendraTheme::color(page));
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

}  // namespace

// ---- WireframePainter ----

QPainterPath WireframePainter::polygonPath(QPointF centre, qreal radius, qreal rotation, int sides) {
    QPainterPath path;
    if (sides < 1)
        return path;
    for (int k = 0; k <= sides; ++k) {
        const qreal angle = twoPi * k / sides + rotation;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (k == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

std::vector<WireframeFigure> WireframePainter::figures(QSizeF size) const {
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal shorter = std::min(std::abs(w), std::abs(h));
    const qreal theta = twoPi * m_t;
    std::vector<WireframeFigure> result;
    result.reserve(figureCount);
    for (int i = 0; i < figureCount; ++i) {
        const qreal c = i;
        const qreal d = 0.9 * c + theta;
        WireframeFigure figure;
        figure.centre = QPointF((0.15 + 0.12 * c + 0.05 * std::sin(0.7 * d)) * w,
                                (0.2 + 0.1 * (i % 3) + 0.08 * std::cos(0.5 * d)) * h);
        figure.radius = shorter * (0.12 + 0.06 * std::sin(d + c));
        figure.outerSides = i % 4 + 3;
        figure.outer = polygonPath(figure.centre, figure.radius, 0.4 * d + 0.3 * c, figure.outerSides);
        figure.innerSides = i % 4 + 4;
        figure.innerCentre = figure.centre + QPointF(24 * std::cos(d), 18 * std::sin(d));
        figure.inner = polygonPath(figure.innerCentre, 0.55 * figure.radius, -0.55 * d, figure.innerSides);
        figure.link = QLineF(figure.outer.boundingRect().center(), figure.inner.boundingRect().center());
        result.push_back(std::move(figure));
    }
    return result;
}

qreal WireframePainter::gridShift() const { return std::fmod(40 * twoPi * m_t, gridCell); }

void WireframePainter::paint(QPainter &painter, QSizeF size) const {
    paintFigures(painter, size);
    paintGrid(painter, size);
}

void WireframePainter::paintFigures(QPainter &painter, QSizeF size) const {
    if (!(size.width() > 0 && size.height() > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QPen outline = accentPen(1.2, 0.38);
    const QPen inner = accentPen(0.9, 0.14);
    const QPen link = accentPen(1.2, 0.22);
    for (const WireframeFigure &figure : figures(size)) {
        painter.setPen(outline);
        painter.drawPath(figure.outer);
        painter.setPen(inner);
        painter.drawPath(figure.inner);
        painter.setPen(link);
        painter.drawLine(figure.link);
    }
    painter.restore();
}

void WireframePainter::paintGrid(QPainter &painter, QSizeF size) const {
    const qreal w = size.width();
    const qreal h = size.height();
    if (!(w > 0 && h > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal shift = gridShift();
    painter.setPen(gridPen());
    for (qreal v = -gridCell; v < w + gridCell; v += gridCell)
        painter.drawLine(QLineF(v + shift, 0, v + shift, h));
    for (qreal v = -gridCell; v < h + gridCell; v += gridCell)
        painter.drawLine(QLineF(0, v + shift, w, v + shift));
    painter.restore();
}

// ---- WireframeFrameCache ----

void WireframeFrameCache::paint(QPainter &painter, QSize size, qreal t, const QRegion &area) {
    const QRect whole(QPoint(0, 0), size);
    const QRegion clip = area & whole;
    if (clip.isEmpty())
        return;
    const WireframePainter frame(t);
    const qreal shift = frame.gridShift();
    if (shift != m_cellShift) {
        // One cell of the lattice with the lines that cross it at this shift: tiled from the
        // origin it is the whole grid, as the lattice repeats every cell. Drawn like the grid,
        // every vertical line before every horizontal one.
        const int cell = int(WireframePainter::gridCell);
        QImage image(cell, cell, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter cellPainter(&image);
        cellPainter.setRenderHint(QPainter::Antialiasing);
        cellPainter.setPen(gridPen());
        for (int k = -1; k <= 1; ++k)
            cellPainter.drawLine(QLineF(shift + k * cell, -cell, shift + k * cell, 2 * cell));
        for (int k = -1; k <= 1; ++k)
            cellPainter.drawLine(QLineF(-cell, shift + k * cell, 2 * cell, shift + k * cell));
        cellPainter.end();
        m_gridCell = QBrush(image);
        m_cellShift = shift;
    }

    painter.save();
    if (clip != QRegion(whole))
        painter.setClipRegion(clip, Qt::IntersectClip);
    const QRect bounds = clip.boundingRect();
    painter.fillRect(bounds, QuendraTheme::color(QuendraTheme::pageBackground));
    frame.paintFigures(painter, QSizeF(size));
    painter.setBrushOrigin(0, 0);
    painter.fillRect(bounds, m_gridCell);
    // Kept as a gradient: a picture of it would hold 4 bytes a pixel to save under a
    // millisecond a frame.
    painter.fillRect(bounds, vignette(QSizeF(size)));
    painter.restore();
}

void WireframeFrameCache::clear() {
    m_cellShift = -1;
    m_gridCell = QBrush();
}

qsizetype WireframeFrameCache::bytesKept() const {
    return m_gridCell.style() == Qt::TexturePattern ? m_gridCell.textureImage().sizeInBytes() : 0;
}

// ---- WireframeAuthBackground ----

WireframeAuthBackground::WireframeAuthBackground(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
    setObjectName(QStringLiteral("wireframeAuthBackground"));
    // Every frame covers the whole area: nothing below it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child)
        layout->addWidget(m_child);
}

WireframeAuthBackground::~WireframeAuthBackground() {
    if (m_animation)
        m_animation->stop();
}

void WireframeAuthBackground::paintFrame(QPainter &painter, QSizeF size, qreal t) {
    const qreal w = size.width();
    const qreal h = size.height();
    if (!(w > 0 && h > 0))
        return;
    const QRectF area(QPointF(0, 0), size);
    painter.fillRect(area, QuendraTheme::color(QuendraTheme::pageBackground));
    WireframePainter(t).paint(painter, size);
    painter.fillRect(area, vignette(size));
}

int WireframeAuthBackground::frameOf(qreal t) {
    return int(std::floor(t * double(cycle.count()) * framesPerSecond / 1000));
}

void WireframeAuthBackground::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_animation) {
        m_animation->resume();
        return;
    }
    // Runs 0 -> 1 and starts again at 0, for as long as the background exists.
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(cycle.count()));
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        // The end of a cycle is drawn as its start.
        const qreal next = t >= 1 ? 0 : t;
        // The animation ticks faster than frames are painted; a tick within the frame on show
        // waits for the next one. The grid lines run over the whole area, so a frame is
        // painted whole.
        if (frameOf(next) == frameOf(m_t))
            return;
        if (WireframePainter(next).shouldRepaint(WireframePainter(m_t))) {
            m_t = next;
            update();
        }
    });
    m_animation->start();
}

void WireframeAuthBackground::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Nothing to tick for while a screen covers the background.
    if (m_animation && m_animation->state() == QAbstractAnimation::Running)
        m_animation->pause();
    m_cache.clear();
}

void WireframeAuthBackground::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    m_cache.paint(painter, size(), m_t, event->region());
}

}  // namespace quendra
