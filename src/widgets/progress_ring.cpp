#include "widgets/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

namespace quendra {

ProgressRing::ProgressRing(QColor color, int diameter, qreal strokeWidth, QWidget *parent)
    : QWidget(parent), m_color(color), m_strokeWidth(strokeWidth) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_turn->start();
}

void ProgressRing::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_turn->stop();
}

void ProgressRing::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const qreal inset = m_strokeWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal turn = m_turn->currentValue().toReal();
    // A three-quarter arc going round; Qt counts angles in sixteenths of a degree.
    painter.drawArc(box, int(-turn * 360 * 16) + 90 * 16, 270 * 16);
}

}  // namespace quendra
