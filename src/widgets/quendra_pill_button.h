#pragma once

#include "theme/quendra_theme.h"

#include <QPixmap>
#include <QPushButton>

#include <functional>

namespace quendra {

// A push button drawn in one PillStyle whatever the application style. Without an action it
// is disabled. Enter or Space presses it while it has the keyboard focus.
class QuendraPillButton : public QPushButton {
    Q_OBJECT
public:
    QuendraPillButton(const QString &text, PillStyle style, std::function<void()> onPressed = {},
                      QWidget *parent = nullptr);

    void setPillStyle(PillStyle style);
    const PillStyle &pillStyle() const { return m_style; }
    // Replaces the action; none disables the button.
    void setOnPressed(std::function<void()> onPressed);
    void setLabel(const QString &text);

    // Keep a picture of the last look and paint it again while the look stays: for a button over
    // an animated backdrop, painted again on every frame, where laying its label out anew each
    // time costs more than the picture's memory.
    void setKeepsPicture(bool keeps);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

    // Everything the pill's look depends on but its style.
    QByteArray look(const PillState &state) const;

private:
    PillStyle m_style;
    std::function<void()> m_onPressed;
    bool m_keepsPicture = false;
    QPixmap m_picture;
    QByteArray m_pictureLook;
    PillStyle m_pictureStyle;
};

}  // namespace quendra
