#include "widgets/quendra_status_chip.h"

#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quendra {

namespace {

QFont chipFont() { return QuendraTheme::smallBody(); }

// Screen readers read the chip as the text it shows.
class ChipAccessible : public QAccessibleWidget {
public:
    explicit ChipAccessible(QuendraStatusChip *chip) : QAccessibleWidget(chip, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<QuendraStatusChip *>(widget())->caption();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleChip(const QString &, QObject *object) {
    if (auto *chip = qobject_cast<QuendraStatusChip *>(object))
        return new ChipAccessible(chip);
    return nullptr;
}

}  // namespace

QuendraStatusChip::QuendraStatusChip(InstallState state, bool comingSoon, QWidget *parent) : QWidget(parent) {
    accessibility::installFactory(&accessibleChip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setState(state, comingSoon);
}

QuendraStatusChip::Look QuendraStatusChip::lookFor(InstallState state, bool comingSoon) {
    const QColor neutralBorder = QuendraTheme::color(QuendraTheme::border);
    const QColor neutralCaption = QuendraTheme::color(QuendraTheme::mutedText);
    if (comingSoon && state != InstallState::upToDate)
        return {false, QStringLiteral("Coming soon"), neutralBorder, neutralCaption};
    switch (state) {
    case InstallState::notInstalled:
        return {false, QStringLiteral("Not installed"), neutralBorder, neutralCaption};
    case InstallState::upToDate:
        return {false, QStringLiteral("Up to date"), QuendraTheme::color(QuendraTheme::green),
                QuendraTheme::color(QuendraTheme::green)};
    case InstallState::updateAvailable:
        return {true, QStringLiteral("Update available"), QuendraTheme::color(QuendraTheme::violet),
                QuendraTheme::color(QuendraTheme::white)};
    case InstallState::unknown:
        break;
    }
    return {false, QStringLiteral("Status unknown"), neutralBorder, neutralCaption};
}

void QuendraStatusChip::setState(InstallState state, bool comingSoon) {
    Look look = lookFor(state, comingSoon);
    if (look == m_look)
        return;
    const bool resized = look.caption != m_look.caption;
    m_look = std::move(look);
    if (resized) {
        updateGeometry();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    update();
}

QSize QuendraStatusChip::sizeHint() const {
    const qreal text = QFontMetricsF(chipFont()).horizontalAdvance(m_look.caption);
    return QSize(int(std::ceil(text)) + 2 * horizontalPadding, height);
}

void QuendraStatusChip::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(rect());
    if (m_look.filled) {
        QPainterPath shape;
        shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(shape, m_look.color);
    } else {
        const QRectF line = box.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(m_look.color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(line, line.height() / 2, line.height() / 2);
    }
    painter.setFont(chipFont());
    painter.setPen(m_look.captionColor);
    painter.drawText(box, Qt::AlignCenter, m_look.caption);
}

}  // namespace quendra
