#include "widgets/quendra_pill_button.h"

#include <QDataStream>
#include <QIODevice>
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

void QuendraPillButton::setKeepsPicture(bool keeps) {
    m_keepsPicture = keeps;
    if (!keeps)
        m_picture = QPixmap();
}

QSize QuendraPillButton::sizeHint() const { return m_style.sizeFor(text()); }

QByteArray QuendraPillButton::look(const PillState &state) const {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << text() << size() << devicePixelRatioF() << state.enabled << state.hovered << state.pressed << state.focused;
    return key;
}

void QuendraPillButton::paintEvent(QPaintEvent *) {
    PillState state;
    state.enabled = isEnabled();
    state.hovered = underMouse();
    state.pressed = isDown();
    // Focus shows only when it came from the keyboard, as the focus ring would.
    state.focused = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    if (!m_keepsPicture) {
        QPainter painter(this);
        m_style.paint(painter, QRectF(rect()), text(), state);
        return;
    }
    const QByteArray now = look(state);
    if (m_picture.isNull() || now != m_pictureLook || !(m_style == m_pictureStyle)) {
        const qreal ratio = devicePixelRatioF();
        QPixmap picture(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter onPicture(&picture);
        m_style.paint(onPicture, QRectF(rect()), text(), state);
        onPicture.end();
        m_picture = picture;
        m_pictureLook = now;
        m_pictureStyle = m_style;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

}  // namespace quendra
