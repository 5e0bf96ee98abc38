#include "widgets/wireframe_auth_background.h"

#include "theme/quendra_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <array>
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
        figure.outerRotation = 0.4 * d + 0.3 * c;
        figure.outer = polygonPath(figure.centre, figure.radius, figure.outerRotation, figure.outerSides);
        figure.innerSides = i % 4 + 4;
        figure.innerCentre = figure.centre + QPointF(24 * std::cos(d), 18 * std::sin(d));
        figure.innerRotation = -0.55 * d;
        figure.inner = polygonPath(figure.innerCentre, 0.55 * figure.radius, figure.innerRotation, figure.innerSides);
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

qreal WireframeFrameCache::vignetteTransparency(QSizeF size, QPointF point) {
    const qreal radius = 1.1 * std::min(size.width(), size.height());
    if (!(radius > 0))
        return 0;
    const qreal dx = point.x() - size.width() / 2;
    const qreal dy = point.y() - 0.4 * size.height();
    const qreal d = std::sqrt(dx * dx + dy * dy) / radius;
    // Opacity 0.72 at the centre, 0.92 half-way, 1 from the radius on, linear in between.
    return d < 0.5 ? 0.28 - 0.4 * d : d < 1 ? 0.16 * (1 - d) : 0;
}

QPen WireframeFrameCache::vignettedPen(QSizeF size, qreal width, qreal opacity) {
    const QColor page = QuendraTheme::color(QuendraTheme::pageBackground);
    const QColor accent = QuendraTheme::color(QuendraTheme::accent);
    const auto shown = [&](qreal through) {
        QColor c;
        c.setRgbF(float(page.redF() + (accent.redF() - page.redF()) * through),
                  float(page.greenF() + (accent.greenF() - page.greenF()) * through),
                  float(page.blueF() + (accent.blueF() - page.blueF()) * through), float(opacity));
        return c;
    };
    QRadialGradient gradient = vignette(size);
    gradient.setStops({{0.0, shown(1 - 0.72)}, {0.5, shown(1 - 0.92)}, {1.0, shown(0)}});
    QPen pen(QBrush(gradient), width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QColor WireframeFrameCache::shownColour(QSizeF size, QPointF at, qreal opacity) {
    const QColor page = QuendraTheme::color(QuendraTheme::pageBackground);
    const QColor accent = QuendraTheme::color(QuendraTheme::accent);
    const qreal through = vignetteTransparency(size, at);
    QColor c;
    c.setRgbF(float(page.redF() + (accent.redF() - page.redF()) * through),
              float(page.greenF() + (accent.greenF() - page.greenF()) * through),
              float(page.blueF() + (accent.blueF() - page.blueF()) * through), float(opacity));
    return c;
}

// Where two pieces meet, their edges' coverage adds up to the line's within a few units; on a
// small area, where pieces would be short and meet often, the gradient is drawn whole.
qreal WireframeFrameCache::longestPiece(QSizeF size, qreal opacity) {
    return 1.1 * std::min(size.width(), size.height()) / (50 * opacity);
}

void WireframeFrameCache::drawLineInPieces(QPainter &painter, QPen pen, qreal opacity, QSizeF size, QLineF line,
                                           bool asBands) {
    // Each piece in the colour the gradient has at its middle, and a plain colour is filled
    // several times faster than a gradient. The vignette's transparency falls by at most 0.4
    // over its radius, so along a piece of radius / (50 opacity) the line's colour moves by at
    // most 0.4 opacity 255 / (100 opacity), about a unit, either side of the middle.
    const qreal longest = longestPiece(size, opacity);
    const bool whole = longest < 24;
    const qreal length = line.length();
    // Where the line runs across the vignette's rings rather than along them its colour moves
    // less than at the steepest: as many pieces as the colour's change along its two halves asks
    // for (two units of it a piece, within a unit of the piece's middle), and never more than the
    // steepest change would ask for.
    const auto shown = [&](QPointF at) { return 255 * opacity * vignetteTransparency(size, at); };
    const qreal change = std::abs(shown(line.p1()) - shown(line.center())) + std::abs(shown(line.center()) - shown(line.p2()));
    const int needed = std::max(1, int(std::ceil(std::min(change / 2, length / longest))));
    if (!asBands || !(length > 0)) {
        if (whole) {
            painter.setPen(pen);
            painter.drawLine(line);
            return;
        }
        const int pieces = needed;
        for (int i = 0; i < pieces; ++i) {
            const QLineF piece(line.pointAt(qreal(i) / pieces), line.pointAt(qreal(i + 1) / pieces));
            pen.setColor(shownColour(size, piece.center(), opacity));
            painter.setPen(pen);
            painter.drawLine(piece);
        }
        return;
    }
    // The band the line covers, as four-sided figures (flat caps): Qt strokes a line within a
    // degree of a row or column of pixels by a rule of its own that loses a little at the ends,
    // where the band meets the corner pieces.
    const int pieces = whole ? 1 : needed;
    const qreal half = pen.widthF() / 2;
    const QPointF along = (line.p2() - line.p1()) / length;
    const QPointF across(-along.y() * half, along.x() * half);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < pieces; ++i) {
        const QPointF from = line.pointAt(qreal(i) / pieces);
        const QPointF to = line.pointAt(qreal(i + 1) / pieces);
        painter.setBrush(whole ? pen.brush() : QBrush(shownColour(size, (from + to) / 2, opacity)));
        const std::array<QPointF, 4> band{from - across, to - across, to + across, from + across};
        painter.drawConvexPolygon(band.data(), int(band.size()));
    }
    painter.setBrush(Qt::NoBrush);
}

// The stroke of a regular polygon with miter joins is the band between two regular polygons,
// `half` outside and inside the sides. Each side is a straight piece up to where the inner
// edges of the band meet, and each corner the four-sided piece left between those: they tile
// the band. The straight pieces reach a tenth of a pixel into the corners, so where two pieces
// share a pixel it is not left short.
void WireframeFrameCache::strokeRegularPolygon(QPainter &painter, const QPen &pen, qreal opacity, QSizeF size,
                                               QPointF centre, qreal radius, qreal rotation, int sides) {
    if (sides < 3)
        return;
    const qreal half = pen.widthF() / 2;
    const qreal toInnerCorner = half * std::tan(std::numbers::pi / sides);
    const qreal side = 2 * radius * std::sin(std::numbers::pi / sides);
    std::vector<QPointF> corners(size_t(sides) + 1);
    std::vector<QPointF> outward(size_t(sides) + 1);
    for (int k = 0; k <= sides; ++k) {
        const qreal angle = twoPi * k / sides + rotation;
        outward[size_t(k)] = QPointF(std::cos(angle), std::sin(angle));
        corners[size_t(k)] = centre + radius * outward[size_t(k)];
    }
    const auto isLevel = [](QPointF along) { return std::abs(along.x()) < 0.02 || std::abs(along.y()) < 0.02; };
    bool level = false;
    for (int k = 0; k < sides; ++k)
        level = level || isLevel((corners[size_t(k) + 1] - corners[size_t(k)]) / side);
    // Whole: a polygon too small to be worth the pieces, and on a small area, where the pieces
    // are drawn with the gradient, one with a side within a degree of a row or column of pixels.
    if (!(side > 2 * toInnerCorner + 1) || (level && longestPiece(size, opacity) < 24)) {
        painter.strokePath(WireframePainter::polygonPath(centre, radius, rotation, sides), pen);
        return;
    }
    constexpr qreal overlap = 0.1;
    const qreal miter = half / std::cos(std::numbers::pi / sides);
    QPen straight(pen);
    straight.setCapStyle(Qt::FlatCap);
    for (int k = 0; k < sides; ++k) {
        const QPointF a = corners[size_t(k)];
        const QPointF b = corners[size_t(k) + 1];
        const QPointF along = (b - a) / side;
        drawLineInPieces(painter, straight, opacity, size,
                         QLineF(a + along * (toInnerCorner - overlap), b - along * (toInnerCorner - overlap)),
                         isLevel(along));
    }
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < sides; ++k) {
        const QPointF corner = corners[size_t(k)];
        const QPointF before = corners[size_t((k + sides - 1) % sides)];
        const QPointF after = corners[size_t(k) + 1];
        const QPointF in = (corner - before) / side;
        const QPointF out = (after - corner) / side;
        // Normals of the two sides, pointing away from the centre (the vertices turn clockwise
        // on screen, y down).
        const QPointF inNormal(in.y(), -in.x());
        const QPointF outNormal(out.y(), -out.x());
        const qreal sign = QPointF::dotProduct(inNormal, outward[size_t(k)]) < 0 ? -1 : 1;
        const std::array<QPointF, 4> piece{corner - outward[size_t(k)] * miter,
                                           corner - in * toInnerCorner + sign * inNormal * half,
                                           corner + outward[size_t(k)] * miter,
                                           corner + out * toInnerCorner + sign * outNormal * half};
        if (longestPiece(size, opacity) < 24)
            painter.setBrush(pen.brush());
        else
            painter.setBrush(shownColour(size, corner, opacity));
        painter.drawConvexPolygon(piece.data(), int(piece.size()));
    }
    painter.setBrush(Qt::NoBrush);
}

namespace {

// The two pixels (first, coverage of the first) a 1-pixel-wide line centred at `at` covers.
std::pair<int, qreal> covered(qreal at) {
    const qreal from = at - 0.5;
    const qreal first = std::floor(from);
    return {int(first), 1 - (from - first)};
}

}  // namespace

// The page with the grid's vertical lines under the vignette, row by row: the accent at 0.06
// times the line's coverage of the pixel times the vignette's transparency there, over the page,
// is the grid's line under the vignette. One opaque row of texture per band of rows, taking the
// vignette at the band's middle row (within a tenth of a unit per channel), tiled down the band:
// every row is one long copied span, and the page needs no fill of its own. Drawn before the
// figures although the grid lies over them: both are the vignetted accent over the page, and
// such layers give the same colour in either order.
void WireframeFrameCache::paintPageAndColumns(QPainter &painter, QSize size, qreal shift, const QRect &bounds) {
    const int w = size.width();
    const QSizeF extent(size);
    const auto texel = [&](qreal opacity) { return m_texels[size_t(qRound(255 * std::clamp(opacity, 0.0, 1.0)))]; };
    const qreal cell = WireframePainter::gridCell;
    for (int top = bounds.top() - bounds.top() % gridBand; top <= bounds.bottom(); top += gridBand) {
        const int height = std::min(gridBand, size.height() - top);
        const qreal middle = top + height / 2.0;
        m_row.fill(m_texels[0]);
        auto *texels = reinterpret_cast<QRgb *>(m_row.scanLine(0));
        for (qreal v = -cell; v < w + cell; v += cell) {
            const auto [first, coverage] = covered(v + shift);
            for (const auto &[x, share] : {std::pair(first, coverage), std::pair(first + 1, 1 - coverage)}) {
                if (x >= 0 && x < w)
                    texels[x] = texel(0.06 * share * vignetteTransparency(extent, QPointF(x + 0.5, middle)));
            }
        }
        painter.fillRect(QRect(0, top, w, height) & bounds, QBrush(m_row));
    }
}

// A horizontal line is one row of the vignetted accent: a radial gradient along the row. Drawn
// last, over the figures and the vertical lines, as the grid draws them.
void WireframeFrameCache::paintRows(QPainter &painter, QSize size, qreal shift, const QRect &bounds) {
    const qreal cell = WireframePainter::gridCell;
    for (qreal v = -cell; v < size.height() + cell; v += cell) {
        const auto [first, coverage] = covered(v + shift);
        for (const auto &[y, share] : {std::pair(first, coverage), std::pair(first + 1, 1 - coverage)}) {
            if (y < bounds.top() || y > bounds.bottom() || !(share > 0))
                continue;
            painter.setOpacity(share);
            painter.fillRect(QRect(0, y, size.width(), 1) & bounds, m_gridRow);
        }
    }
    painter.setOpacity(1);
}

void WireframeFrameCache::paint(QPainter &painter, QSize size, qreal t, const QRegion &area) {
    const QRect whole(QPoint(0, 0), size);
    const QRegion clip = area & whole;
    if (clip.isEmpty())
        return;
    const QSizeF extent(size);
    if (m_size != size) {
        m_outline = vignettedPen(extent, 1.2, outlineOpacity);
        m_inner = vignettedPen(extent, 0.9, innerOpacity);
        m_link = vignettedPen(extent, 1.2, linkOpacity);
        m_row = QImage(size.width(), 1, QImage::Format_RGB32);
        m_gridRow = vignettedPen(extent, 1, 0.06).brush();
        // The accent at every opacity over the page.
        const QRgb accent = QuendraTheme::accent;
        const QRgb page = QuendraTheme::pageBackground;
        const auto mix = [](int from, int to, int alpha) { return from + ((to - from) * alpha + 127) / 255; };
        for (int alpha = 0; alpha < 256; ++alpha) {
            m_texels[size_t(alpha)] = qRgb(mix(qRed(page), qRed(accent), alpha), mix(qGreen(page), qGreen(accent), alpha),
                                           mix(qBlue(page), qBlue(accent), alpha));
        }
        m_size = size;
    }
    const WireframePainter frame(t);

    painter.save();
    if (clip != QRegion(whole))
        painter.setClipRegion(clip, Qt::IntersectClip);
    const QRect bounds = clip.boundingRect();
    painter.setBrushOrigin(0, 0);
    paintPageAndColumns(painter, size, frame.gridShift(), bounds);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const WireframeFigure &figure : frame.figures(extent)) {
        if (!bounds.intersects(figure.outer.boundingRect().adjusted(-2, -2, 2, 2).toAlignedRect()))
            continue;
        strokeRegularPolygon(painter, m_outline, outlineOpacity, extent, figure.centre, figure.radius,
                             figure.outerRotation, figure.outerSides);
        strokeRegularPolygon(painter, m_inner, innerOpacity, extent, figure.innerCentre, 0.55 * figure.radius,
                             figure.innerRotation, figure.innerSides);
        drawLineInPieces(painter, m_link, linkOpacity, extent, figure.link, false);
    }
    paintRows(painter, size, frame.gridShift(), bounds);
    painter.restore();
}

void WireframeFrameCache::clear() {
    m_size = QSize();
    m_outline = m_inner = m_link = QPen();
    m_row = QImage();
    m_gridRow = QBrush();
}

qsizetype WireframeFrameCache::bytesKept() const { return m_row.sizeInBytes(); }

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

WireframeAuthBackground::~WireframeAuthBackground() = default;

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

bool WireframeAuthBackground::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void WireframeAuthBackground::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_animation) {
        // Runs 0 -> 1 and starts again at 0, for as long as the background exists, and wakes
        // once for each frame painted.
        m_animation = new FrameAnimation(cycle, framesPerSecond, this);
        connect(m_animation, &FrameAnimation::valueChanged, this, [this](qreal t) {
            // The end of a cycle is drawn as its start.
            const qreal next = t >= 1 ? 0 : t;
            // The grid lines run over the whole area, so a frame is painted whole.
            if (frameOf(next) == frameOf(m_t))
                return;
            if (WireframePainter(next).shouldRepaint(WireframePainter(m_t))) {
                m_t = next;
                update();
            }
        });
    }
    watchWindow();
    updateClock();
}

void WireframeAuthBackground::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Hidden by a screen on top, or with its window minimised (Qt hides the window's widgets then).
    updateClock();
    m_cache.clear();
}

bool WireframeAuthBackground::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Expose) {
        // Not exposed: unmapped, on another desktop, or covered where the system tells.
        updateClock();
    }
    return QWidget::eventFilter(watched, event);
}

void WireframeAuthBackground::watchWindow() {
    QWindow *handle = window()->windowHandle();
    if (handle == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = handle;
    if (m_window)
        m_window->installEventFilter(this);
}

void WireframeAuthBackground::updateClock() {
    if (!m_animation)
        return;
    watchWindow();
    const bool seen = isVisible() && !window()->isMinimized() && m_window && m_window->isExposed();
    switch (m_animation->state()) {
    case QAbstractAnimation::Stopped:
        if (seen)
            m_animation->start();
        break;
    case QAbstractAnimation::Running:
        if (!seen)
            m_animation->pause();
        break;
    case QAbstractAnimation::Paused:
        if (seen)
            m_animation->resume();
        break;
    }
}

void WireframeAuthBackground::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    m_cache.paint(painter, size(), m_t, event->region());
}

}  // namespace quendra
