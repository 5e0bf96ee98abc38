#include "screens/home/error_state.h"

#include "theme/material_icons.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_pill_button.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

ErrorState::ErrorState(std::function<void()> onRetry, QWidget *parent) : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);

    auto *icon = new QLabel(icons::cloudOff.text(), this);
    icon->setAlignment(Qt::AlignCenter);
    QuendraTheme::setTextStyle(icon, icons::font(48), QuendraTheme::mutedText);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto *title = new QLabel(QStringLiteral("Could not load catalog"), this);
    title->setAlignment(Qt::AlignCenter);
    QuendraTheme::setTextStyle(title, QuendraTheme::title(), QuendraTheme::text);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QuendraTheme::setTextStyle(m_message, QuendraTheme::body(), QuendraTheme::mutedText);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_retry = new QuendraPillButton(QStringLiteral("Try again"), QuendraTheme::pillFilled(), std::move(onRetry), this);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);

    outer->addLayout(column);
    outer->addStretch(1);
}

void ErrorState::setMessage(const QString &message) { m_message->setText(message); }

}  // namespace quendra
