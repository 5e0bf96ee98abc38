#pragma once

#include <QLabel>
#include <QPixmap>

namespace quendra {

// A label that paints a picture of its last look again for as long as it looks the same. Over
// the sign-in screen's animated backdrop every label is painted again on every frame, and laying
// out its text anew each time cost more than the frame's lines. The first paint of a new look
// is QLabel's own; the picture is taken after it, outside painting.
class CachedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Whether the next paint comes from the picture.
    bool paintsFromPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Everything QLabel's painting of a text or a picture depends on.
    QByteArray look() const;
    void takePicture();

    QPixmap m_picture;
    QByteArray m_pictureLook;
    bool m_takingPicture = false;
    bool m_pictureDue = false;
};

}  // namespace quendra
