#include "theme/quendra_theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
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
            // Kept as a picture per size and state: a field over the sign-in screen's animated
            // backdrop is painted again on every frame.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
            const QString key = QStringLiteral("quendra-field-%1x%2-%3-%4")
                                    .arg(option->rect.width())
                                    .arg(option->rect.height())
                                    .arg(int(focused))
                                    .arg(ratio);
            QPixmap picture;
            if (!QPixmapCache::find(key, &picture)) {
                picture = QPixmap(option->rect.size() * ratio);
                picture.setDevicePixelRatio(ratio);
                picture.fill(Qt::transparent);
                const qreal width = focused ? 1.5 : 1.0;
                const QRectF box = QRectF(QPointF(0, 0), QSizeF(option->rect.size())).adjusted(width / 2, width / 2, -width / 2, -width / 2);
                QPainter onPicture(&picture);
                onPicture.setRenderHint(QPainter::Antialiasing);
                onPicture.setPen(QPen(QuendraTheme::color(focused ? QuendraTheme::accent : QuendraTheme::border), width));
                onPicture.setBrush(QuendraTheme::color(QuendraTheme::surface));
                onPicture.drawRoundedRect(box, 12, 12);
                onPicture.end();
                QPixmapCache::insert(key, picture);
            }
            painter->drawPixmap(option->rect.topLeft(), picture);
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
        case PM_ScrollBarExtent:
            return scrollBarExtent;
        case PM_ScrollBarSliderMin:
            return scrollBarSliderMin;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    // Scroll bars: a slim rounded handle on nothing, without arrow buttons, kept clear of the
    // ends of its track. Tool buttons: the label alone, in the muted text colour.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect groove = vertical ? bar->rect.adjusted(0, scrollBarEndMargin, 0, -scrollBarEndMargin)
                                      : bar->rect.adjusted(scrollBarEndMargin, 0, -scrollBarEndMargin, 0);
        const int length = vertical ? groove.height() : groove.width();
        const int range = bar->maximum - bar->minimum;
        int sliderLength = length;
        if (range > 0) {
            const qint64 share = qint64(length) * bar->pageStep / (qint64(range) + bar->pageStep);
            sliderLength = int(std::clamp<qint64>(share, std::min(scrollBarSliderMin, length), length));
        }
        const int sliderStart = QStyle::sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                                length - sliderLength, bar->upsideDown);
        auto span = [&](int start, int extent) {
            return vertical ? QRect(groove.left(), groove.top() + start, groove.width(), extent)
                            : QRect(groove.left() + start, groove.top(), extent, groove.height());
        };
        switch (part) {
        case SC_ScrollBarGroove:
            return groove;
        case SC_ScrollBarSlider:
            return span(sliderStart, sliderLength);
        case SC_ScrollBarSubPage:
            return span(0, sliderStart);
        case SC_ScrollBarAddPage:
            return span(sliderStart + sliderLength, length - sliderStart - sliderLength);
        default:
            return {};
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option); control == CC_ScrollBar && bar) {
            if (bar->maximum <= bar->minimum)
                return;
            const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
            const QRectF handle = bar->orientation == Qt::Vertical
                                      ? QRectF(slider).adjusted(scrollBarHandleInset, 0, -scrollBarHandleInset, 0)
                                      : QRectF(slider).adjusted(0, scrollBarHandleInset, 0, -scrollBarHandleInset);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QuendraTheme::color(QuendraTheme::border));
            painter->drawRoundedRect(handle, 4, 4);
            painter->restore();
            return;
        }
        if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
            control == CC_ToolButton && button) {
            QStyleOptionToolButton label = *button;
            label.rect = subControlRect(control, option, SC_ToolButton, widget);
            label.palette.setColor(QPalette::ButtonText, QuendraTheme::color(QuendraTheme::mutedText));
            proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
            // A round accent ring while the keyboard has brought the focus here.
            if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
                const QRectF box(option->rect);
                QuendraTheme::paintFocusRing(*painter, box, std::min(box.width(), box.height()) / 2,
                                             QuendraTheme::accent);
            }
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    static constexpr int scrollBarExtent = 20;
    static constexpr int scrollBarEndMargin = 8;
    static constexpr int scrollBarHandleInset = 6;
    static constexpr int scrollBarSliderMin = 24;
};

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

void ThemeData::applyTo(QApplication &) const {
    QApplication::setFont(font);
    QApplication::setStyle(new QuendraStyle);
    QApplication::setPalette(palette);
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

void QuendraTheme::paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, QRgb argb) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(argb), focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = focusRingWidth / 2;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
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
