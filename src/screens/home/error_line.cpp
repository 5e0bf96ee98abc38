#include "screens/home/error_line.h"

#include "theme/quendra_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

ErrorLine::ErrorLine(int topMargin, const QFont &font, QRgb color, QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, topMargin, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    QuendraTheme::setTextStyle(m_label, font, color);
    layout->addWidget(m_label);
}

void ErrorLine::setError(const std::optional<QString> &error) {
    setVisible(error.has_value());
    m_label->setText(error.value_or(QString()));
}

}  // namespace quendra
