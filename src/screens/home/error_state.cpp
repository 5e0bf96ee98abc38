#include "screens/home/error_state.h"

#include "theme/material_icons.h"
#include "theme/quendra_theme.h"
#include "widgets/decoration_label.h"
#include "widgets/plain_scroll_area.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/wrapping_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

namespace {

// The widest the message column grows, so a long text reads as a paragraph.
constexpr int kColumnWidth = 560;

}  // namespace

ErrorState::ErrorState(std::function<void()> onRetry, QWidget *parent) : QWidget(parent) {
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kColumnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    auto *icon = new DecorationLabel(column);
    icon->setText(icons::cloudOff.text());
    icon->setAlignment(Qt::AlignCenter);
    QuendraTheme::setTextStyle(icon, icons::font(48), QuendraTheme::mutedText);
    columnLayout->addWidget(icon, 0, Qt::AlignHCenter);
    columnLayout->addSpacing(16);

    auto *title = new QLabel(QStringLiteral("Could not load catalog"), column);
    title->setAlignment(Qt::AlignCenter);
    QuendraTheme::setTextStyle(title, QuendraTheme::title(), QuendraTheme::text);
    columnLayout->addWidget(title, 0, Qt::AlignHCenter);
    columnLayout->addSpacing(8);

    // Takes the column's whole width (no alignment), so it wraps there and gets its full height.
    m_message = new WrappingLabel(column);
    m_message->setAlignment(Qt::AlignHCenter);
    QuendraTheme::setTextStyle(m_message, QuendraTheme::body(), QuendraTheme::mutedText);
    columnLayout->addWidget(m_message);
    columnLayout->addSpacing(16);

    m_retry = new QuendraPillButton(QStringLiteral("Try again"), QuendraTheme::pillFilled(), std::move(onRetry), column);
    columnLayout->addWidget(m_retry, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    auto *outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->addWidget(makePlainScrollArea(page, this, Qt::ScrollBarAlwaysOff));
}

void ErrorState::setMessage(const QString &message) { m_message->setText(message); }

}  // namespace quendra
