#include "widgets/quendra_pill_button.h"

#include <QPainter>

namespace quendra {

QuendraPillButton::QuendraPillButton(const QString &text, PillStyle style, std::function<void()> onPressed,
                                     QWidget *parent)
    : QPushButton(text, parent), m_style(std::move(style)) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Enter presses it when it has the keyboard focus, as Space does.
    setAutoDefault(true);
    setFont(m_style.font());
    connect(this, &QPushButton::clicked, this, [this] {
        if (auto action = m_onPressed)
            action();
    });
    setOnPressed(std::move(onPressed));
}

void QuendraPillButton::setPillStyle(PillStyle style) {
    if (style == m_style)
        return;
    m_style = std::move(style);
    setFont(m_style.font());
    updateGeometry();
    update();
}

void QuendraPillButton::setOnPressed(std::function<void()> onPressed) {
    m_onPressed = std::move(onPressed);
    setEnabled(bool(m_onPressed));
    setCursor(m_onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void QuendraPillButton::setLabel(const QString &text) {
    if (text == this->text())
        return;
    setText(text);
    updateGeometry();
}

QSize QuendraPillButton::sizeHint() const { return m_style.sizeFor(text()); }

void QuendraPillButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    PillState state;
    state.enabled = isEnabled();
    state.hovered = underMouse();
    state.pressed = isDown();
    // Focus shows only when it came from the keyboard, as the focus ring would.
    state.focused = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    m_style.paint(painter, QRectF(rect()), text(), state);
}

}  // namespace quendra
