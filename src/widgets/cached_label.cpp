#include "widgets/cached_label.h"

#include <QDataStream>
#include <QIODevice>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>

namespace quendra {

QByteArray CachedLabel::look() const {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << text() << int(textFormat()) << int(alignment()) << wordWrap() << margin() << indent()
        << contentsMargins().left() << contentsMargins().top() << contentsMargins().right()
        << contentsMargins().bottom() << size() << font().key() << palette().cacheKey() << int(foregroundRole())
        << isEnabled() << isActiveWindow() << int(layoutDirection()) << devicePixelRatioF() << pixmap().cacheKey()
        << hasScaledContents() << quintptr(style());
    return key;
}

bool CachedLabel::paintsFromPicture() const { return !m_picture.isNull() && m_pictureLook == look(); }

void CachedLabel::paintEvent(QPaintEvent *event) {
    // A filled background is painted by Qt before this; a picture would hold it a second time.
    if (m_takingPicture || autoFillBackground()) {
        QLabel::paintEvent(event);
        return;
    }
    if (paintsFromPicture()) {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_picture);
        return;
    }
    QLabel::paintEvent(event);
    if (!m_pictureDue) {
        m_pictureDue = true;
        // Rendering from inside a paint event would paint recursively.
        QTimer::singleShot(0, this, &CachedLabel::takePicture);
    }
}

void CachedLabel::takePicture() {
    m_pictureDue = false;
    m_picture = QPixmap();
    if (!isVisible() || size().isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    m_takingPicture = true;
    render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    m_takingPicture = false;
    m_picture = picture;
    m_pictureLook = look();
}

}  // namespace quendra
