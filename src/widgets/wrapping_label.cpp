/*
 * Measures and paints wrapped text through one shared helper, so the height reported for a width
 * comes from the same line breaks that painting uses. No layout is kept: each measurement and each
 * paint builds its own from the current text and font. Changes that can alter the size also notify
 * the parent layout, while a new alignment only repaints.
 */
#include "widgets/wrapping_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quendra {

namespace {

// Lays `text` out in lines of at most `width` pixels and gives the height they take.
qreal layOut(QTextLayout &layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Stacks the lines by storing each one's offset from the top of the text, which drawing
        // later relies on.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

}  // namespace

WrappingLabel::WrappingLabel(QWidget *parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void WrappingLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

int WrappingLabel::heightForWidth(int width) const {
    QTextLayout layout(m_text, font());
    // Line heights can be fractional, so 40.2 becomes 41 and the last line keeps its full height.
    return int(std::ceil(layOut(layout, qMax(1, width))));
}

QSize WrappingLabel::sizeHint() const {
    // As wide as the text on one line, and as high as it is at that width.
    const int width = qMax(1, fontMetrics().horizontalAdvance(m_text));
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const { return QSize(fontMetrics().averageCharWidth(), fontMetrics().height()); }

void WrappingLabel::paintEvent(QPaintEvent *) {
    QTextLayout layout(m_text, font());
    const qreal height = layOut(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // A text 40 high in a widget 60 high starts at 10; a taller text gets a negative top and
    // overflows equally above and below.
    const qreal top = (m_alignment & Qt::AlignVCenter) ? (this->height() - height) / 2 : 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        qreal left = 0;
        if (m_alignment & Qt::AlignHCenter)
            left = (width() - line.naturalTextWidth()) / 2;
        else if (m_alignment & Qt::AlignRight)
            left = width() - line.naturalTextWidth();
        // Drawing adds the line's stored position, so the same top serves every line.
        line.draw(&painter, QPointF(left, top));
    }
}

void WrappingLabel::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace quendra
