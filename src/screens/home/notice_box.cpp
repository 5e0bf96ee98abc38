#include "screens/home/notice_box.h"

#include "theme/quendra_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quendra {

NoticeBox::NoticeBox(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(0);
}

NoticeBox::NoticeBox(const QString &text, QWidget *parent) : NoticeBox(parent) {
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QuendraTheme::setTextStyle(label, QuendraTheme::body(), QuendraTheme::mutedText);
    m_layout->addWidget(label);
}

void NoticeBox::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QuendraTheme::withOpacity(QuendraTheme::amber, 0.35), 1));
    painter.setBrush(QuendraTheme::withOpacity(QuendraTheme::amber, 0.12));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace quendra
