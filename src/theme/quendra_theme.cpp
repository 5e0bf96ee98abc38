#include "theme/quendra_theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace quendra {

namespace {

QFont sized(int pixelSize, int weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QPainterPath stadiumPath(const QRectF &rect, qreal radius) {
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

// Draws every QPushButton as a pill (flat ones as text buttons) and input fields as rounded
// filled boxes, so stock widgets share the custom widgets' look.
class QuendraStyle : public QProxyStyle {
public:
    QuendraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    static PillStyle styleFor(const QPushButton *button) {
        if (button->isFlat())
            return QuendraTheme::textButton();
        if (button->property("outlined").toBool())
            return QuendraTheme::pillOutlined();
        return QuendraTheme::pillFilled();
    }

    void polish(QWidget *widget) override {
        QProxyStyle::polish(widget);
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            button->setAttribute(Qt::WA_Hover);
            button->setFont(styleFor(button).font());
        }
    }
    using QProxyStyle::polish;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        const auto *button = qobject_cast<const QPushButton *>(widget);
        const auto *buttonOption = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element == CE_PushButton && button && buttonOption) {
            PillState state;
            state.enabled = option->state & State_Enabled;
            state.hovered = option->state & State_MouseOver;
            state.pressed = option->state & (State_Sunken | State_On);
            state.focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
            painter->save();
            styleFor(button).paint(*painter, QRectF(option->rect), buttonOption->text, state);
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override {
        if (type == CT_PushButton) {
            if (const auto *button = qobject_cast<const QPushButton *>(widget))
                return styleFor(button).sizeForContent(contents);
        }
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        if (element == PE_PanelLineEdit) {
            const bool focused = option->state & State_HasFocus;
            const qreal width = focused ? 1.5 : 1.0;
            const QRectF box = QRectF(option->rect).adjusted(width / 2, width / 2, -width / 2, -width / 2);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(QuendraTheme::color(focused ? QuendraTheme::accent : QuendraTheme::border), width));
            painter->setBrush(QuendraTheme::color(QuendraTheme::surface));
            painter->drawRoundedRect(box, 12, 12);
            painter->restore();
            return;
        }
        if (element == PE_FrameLineEdit)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
        switch (metric) {
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

QString hex(QRgb argb) {
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

}  // namespace

// ---- PillStyle ----

QFont PillStyle::font() const {
    QFont f = sized(fontPixelSize);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QSize PillStyle::sizeForContent(const QSize &content) const {
    return QSize(std::max(minimumWidth, content.width() + 2 * horizontalPadding),
                 std::max(minimumHeight, content.height()));
}

QSize PillStyle::sizeFor(const QString &labelText) const {
    const QFontMetricsF metrics(font());
    // Line height 1.0: the label is as high as its font size.
    return sizeForContent(QSize(int(std::ceil(metrics.horizontalAdvance(labelText))), fontPixelSize));
}

void PillStyle::paintBackground(QPainter &painter, const QRectF &rect, const PillState &state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = stadiumPath(rect, cornerRadius);
    const QColor background = state.enabled ? fill : disabledFill;
    if (background.alpha() > 0)
        painter.fillPath(shape, background);
    if (state.enabled) {
        const qreal opacity = (state.pressed || state.focused) ? pressOpacity : state.hovered ? hoverOpacity : 0;
        if (opacity > 0) {
            QColor tint = overlay;
            tint.setAlphaF(float(opacity));
            painter.fillPath(shape, tint);
        }
    }
    if (border) {
        // The 1 px line lies inside the shape.
        painter.setPen(QPen(*border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(stadiumPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
    }
    painter.restore();
}

void PillStyle::paint(QPainter &painter, const QRectF &rect, const QString &labelText, const PillState &state) const {
    paintBackground(painter, rect, state);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(labelColor(state));
    painter.drawText(rect, Qt::AlignCenter, labelText);
    painter.restore();
}

// ---- ThemeData ----

void ThemeData::applyTo(QApplication &app) const {
    QApplication::setFont(font);
    QApplication::setStyle(new QuendraStyle);
    QApplication::setPalette(palette);
    app.setStyleSheet(styleSheet);
}

// ---- QuendraTheme ----

QColor QuendraTheme::withOpacity(QRgb argb, qreal opacity) {
    QColor c = color(argb);
    c.setAlphaF(float(opacity));
    return c;
}

void QuendraTheme::setTextStyle(QWidget *label, const QFont &font, QRgb argb) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(argb));
    palette.setColor(QPalette::Text, color(argb));
    label->setPalette(palette);
}

QFont QuendraTheme::headline() {
    QFont f = sized(22);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.02);
    return f;
}
QFont QuendraTheme::title() { return sized(16); }
QFont QuendraTheme::body() { return sized(14); }
QFont QuendraTheme::label() { return sized(13); }
QFont QuendraTheme::smallBody() { return sized(12); }

ThemeData QuendraTheme::dark() {
    ThemeData theme;
    QPalette &p = theme.palette;
    const auto set = [&p](QPalette::ColorRole role, QRgb argb) { p.setColor(role, color(argb)); };
    set(QPalette::Window, pageBackground);
    set(QPalette::WindowText, text);
    set(QPalette::Base, surface);
    set(QPalette::AlternateBase, card);
    set(QPalette::Text, text);
    set(QPalette::Button, card);
    set(QPalette::ButtonText, text);
    set(QPalette::BrightText, white);
    set(QPalette::Highlight, accent);
    set(QPalette::HighlightedText, pageBackground);
    set(QPalette::Link, accent);
    set(QPalette::LinkVisited, accent);
    set(QPalette::PlaceholderText, mutedText);
    set(QPalette::ToolTipBase, card);
    set(QPalette::ToolTipText, text);
    set(QPalette::Light, border);
    set(QPalette::Midlight, border);
    set(QPalette::Mid, border);
    set(QPalette::Dark, hairline);
    set(QPalette::Shadow, black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, color(disabledText));

    QFont font = QApplication::font();
    font.setPixelSize(14);
    theme.font = font;

    // Stock widgets the painting style does not cover: icon buttons, progress bars, scrollbars.
    theme.styleSheet = QStringLiteral(
        "QToolButton { color: %1; background: transparent; border: none; }"
        "QProgressBar { background: %2; border: none; color: transparent; }"
        "QProgressBar::chunk { background: %3; }"
        "QScrollBar:vertical { background: transparent; width: 20px; margin: 8px 0px 8px 0px; }"
        "QScrollBar::handle:vertical { background: %4; border-radius: 4px; margin: 0px 6px 0px 6px; min-height: 24px; }"
        "QScrollBar:horizontal { background: transparent; height: 20px; margin: 0px 8px 0px 8px; }"
        "QScrollBar::handle:horizontal { background: %4; border-radius: 4px; margin: 6px 0px 6px 0px; min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                            .arg(hex(mutedText), hex(hairline), hex(accent), hex(border));
    return theme;
}

PillStyle QuendraTheme::pillFilled() {
    PillStyle style;
    style.fill = color(accent);
    style.disabledFill = color(border);
    style.label = color(white);
    style.disabledLabel = color(disabledText);
    style.overlay = color(white);
    style.letterSpacing = 0.02;
    return style;
}

PillStyle QuendraTheme::pillOutlined() {
    PillStyle style;
    style.fill = Qt::transparent;
    style.disabledFill = Qt::transparent;
    style.border = color(border);
    style.label = color(mutedText);
    style.disabledLabel = color(disabledText);
    style.overlay = color(mutedText);
    return style;
}

PillStyle QuendraTheme::textButton() {
    PillStyle style;
    style.fill = Qt::transparent;
    style.disabledFill = Qt::transparent;
    style.label = color(accent);
    style.disabledLabel = color(disabledText);
    style.overlay = color(accent);
    style.horizontalPadding = 12;
    style.minimumWidth = 64;
    style.minimumHeight = 40;
    return style;
}

}  // namespace quendra
