#include "screens/home/circular_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace quendra {

CircularSpinner::CircularSpinner(int diameter, qreal strokeWidth, QColor color, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(strokeWidth), m_color(color) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(1333);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool CircularSpinner::isSpinning() const { return m_turn->state() == QAbstractAnimation::Running; }

void CircularSpinner::showEvent(QShowEvent *) { m_turn->start(); }

void CircularSpinner::hideEvent(QHideEvent *) { m_turn->stop(); }

void CircularSpinner::paintEvent(QPaintEvent *) {
    const qreal t = m_turn->currentValue().toReal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_stroke);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    const qreal inset = m_stroke / 2;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks between a tenth and three quarters of the circle as it turns.
    const qreal span = 36 + 234 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    const qreal start = -t * 720;
    painter.drawArc(area, int(start * 16), int(-span * 16));
}

}  // namespace quendra
