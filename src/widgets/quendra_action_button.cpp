#include "widgets/quendra_action_button.h"

#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

namespace quendra {

namespace {

constexpr int pillHeight = 44;
constexpr int busyInset = 2;
constexpr int iconSize = 18;
constexpr int iconGap = 8;
constexpr int horizontalPadding = 22;

QFont captionFont() {
    QFont font = QuendraTheme::body();
    font.setPixelSize(14);
    return font;
}

QPainterPath stadium(const QRectF &rect) {
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

// A push button for screen readers (and UI Automation): its label, or its progress while its
// work runs; disabled without an action; pressed through its one action. It takes no keyboard
// focus, as on screen.
class ActionButtonAccessible : public QAccessibleWidget {
public:
    explicit ActionButtonAccessible(QuendraActionButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return button()->spokenLabel();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = !button()->isActionEnabled();
        state.busy = button()->config().busy || !button()->spokenProgress().isEmpty();
        state.focusable = false;
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override {
        if (action == pressAction())
            button()->press();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QuendraActionButton *button() const { return static_cast<QuendraActionButton *>(widget()); }
};

QAccessibleInterface *accessibleActionButton(const QString &, QObject *object) {
    if (auto *button = qobject_cast<QuendraActionButton *>(object))
        return new ActionButtonAccessible(button);
    return nullptr;
}

}  // namespace

namespace detail {

QConicalGradient spinGradient(const QRectF &area, qreal progress) {
    // The border's stops along the sweep, 0 at its start angle and 1 at one full turn.
    struct Stop {
        qreal at;
        QRgb color;
    };
    static constexpr std::array<Stop, 6> stops{{
        {0.00, QuendraTheme::accent},
        {0.12, QuendraTheme::accent},
        {0.35, 0x001A1A1A},
        {0.65, 0x001A1A1A},
        {0.88, QuendraTheme::accentHighlight},
        {1.00, QuendraTheme::accent},
    }};

    // Qt's conical gradient runs counter-clockwise from its angle and wraps; the border runs
    // clockwise from 3 o'clock and holds its first colour before the start angle. With Qt's
    // angle at 0, a point at clockwise angle u (in turns) has Qt position p = 1 - u, so the
    // sweep from `start` to one full turn occupies p in [0, 1 - start], reversed, and the rest
    // of the circle is plain accent.
    const qreal start = std::clamp(progress, 0.0, 1.0);
    const qreal span = 1.0 - start;
    QConicalGradient gradient(area.center(), 0);
    gradient.setInterpolationMode(QGradient::ComponentInterpolation);
    QGradientStops qtStops;
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        qtStops.append({(1.0 - it->at) * span, QColor::fromRgba(it->color)});
    qtStops.append({1.0, QuendraTheme::color(QuendraTheme::accent)});
    // Stops at one position collapse to the last one given; keep the positions increasing.
    for (int i = 1; i < qtStops.size(); ++i)
        qtStops[i].first = std::max(qtStops[i].first, qtStops[i - 1].first);
    gradient.setStops(qtStops);
    return gradient;
}

void paintSpinBorder(QPainter &painter, const QRectF &area, qreal progress) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Radius is half the full height; addRoundedRect reduces it to fit the inset rectangle.
    const QRectF path = area.adjusted(1, 1, -1, -1);
    const qreal radius = std::min(area.height() / 2, std::min(path.width(), path.height()) / 2);
    QPainterPath outline;
    outline.addRoundedRect(path, radius, radius);
    painter.setPen(QPen(QBrush(spinGradient(area, progress)), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

}  // namespace detail

QuendraActionButton::QuendraActionButton(Config config, QWidget *parent) : QWidget(parent) {
    accessibility::installFactory(&accessibleActionButton);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(spinPeriodMs);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] {
        if (m_config.busy)
            update();
    });
    setConfig(std::move(config));
}

QuendraActionButton::~QuendraActionButton() {
    // The animation goes first, while the view it repaints still exists.
    delete m_spin;
    m_spin = nullptr;
}

void QuendraActionButton::setConfig(Config config) {
    const bool geometryChanges = config.label != m_config.label || config.busy != m_config.busy;
    const bool renamed = config.label != m_config.label;
    const bool wasEnabled = isActionEnabled();
    const bool wasBusy = m_config.busy;
    m_config = std::move(config);
    if (QAccessible::isActive()) {
        if (renamed && m_spokenProgress.isEmpty()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        QAccessible::State changed;
        changed.disabled = wasEnabled != isActionEnabled();
        changed.busy = wasBusy != m_config.busy;
        if (changed.disabled || changed.busy) {
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    m_pill = QPixmap();
    setCursor(isActionEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    syncSpin();
    if (geometryChanges)
        updateGeometry();
    update();
}

bool QuendraActionButton::press() {
    if (!isActionEnabled())
        return false;
    // The action may rebuild or remove this button; nothing of it is used afterwards.
    auto action = m_config.onPressed;
    action();
    return true;
}

void QuendraActionButton::setSpokenProgress(const QString &progress) {
    if (progress == m_spokenProgress)
        return;
    m_spokenProgress = progress;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString QuendraActionButton::spokenLabel() const {
    return m_spokenProgress.isEmpty() ? accessibility::spoken(m_config.label) : m_spokenProgress;
}

void QuendraActionButton::syncSpin() {
    if (m_config.busy) {
        if (m_spin->state() != QAbstractAnimation::Running)
            m_spin->start();
    } else {
        m_spin->stop();
        m_spin->setCurrentTime(0);
    }
}

QSize QuendraActionButton::pillSize() const {
    const qreal text = QFontMetricsF(captionFont()).horizontalAdvance(m_config.label);
    const int content = iconSize + iconGap + int(std::ceil(text));
    return QSize(content + 2 * horizontalPadding, m_config.busy ? pillHeight - 2 * busyInset : pillHeight);
}

QSize QuendraActionButton::sizeHint() const {
    const QSize pill = pillSize();
    return m_config.busy ? pill + QSize(2 * busyInset, 2 * busyInset) : pill;
}

const QPixmap &QuendraActionButton::pill() {
    const qreal ratio = devicePixelRatioF();
    const QSize size = pillSize();
    if (!m_pill.isNull() && m_pill.devicePixelRatio() == ratio)
        return m_pill;
    m_pill = QPixmap(size * ratio);
    m_pill.setDevicePixelRatio(ratio);
    m_pill.fill(Qt::transparent);

    QPainter painter(&m_pill);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(QPointF(0, 0), QSizeF(size));
    painter.fillPath(stadium(box), QuendraTheme::color(isActive() ? QuendraTheme::black : QuendraTheme::border));

    const QColor foreground = QuendraTheme::color(isActive() ? QuendraTheme::white : QuendraTheme::disabledText);
    const QFont font = captionFont();
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(m_config.label);
    const qreal contentWidth = iconSize + iconGap + textWidth;
    const qreal left = (box.width() - contentWidth) / 2;
    painter.setPen(foreground);
    painter.setFont(icons::font(iconSize));
    painter.drawText(QRectF(left, (box.height() - iconSize) / 2, iconSize, iconSize), Qt::AlignCenter,
                     m_config.icon.text());
    painter.setFont(font);
    painter.drawText(QRectF(left + iconSize + iconGap, 0, textWidth + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_config.label);
    return m_pill;
}

void QuendraActionButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_config.busy) {
        detail::paintSpinBorder(painter, QRectF(rect()), m_spin->currentValue().toReal());
        painter.drawPixmap(QPointF(busyInset, busyInset), pill());
        return;
    }
    const bool accentOutline = m_hovered && isActionEnabled();
    const qreal width = accentOutline ? 1.5 : 1.0;
    const QRectF box(QPointF(0, 0), QSizeF(pillSize()));
    painter.setPen(QPen(QuendraTheme::color(accentOutline ? QuendraTheme::accent : QuendraTheme::hairline), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stadium(box.adjusted(width / 2, width / 2, -width / 2, -width / 2)));
    painter.drawPixmap(QPointF(0, 0), pill());
}

void QuendraActionButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void QuendraActionButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void QuendraActionButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QuendraActionButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool tapped = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tapped)
        press();
}

}  // namespace quendra
