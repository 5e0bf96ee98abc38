#pragma once

#include "theme/quendra_theme.h"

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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PillStyle m_style;
    std::function<void()> m_onPressed;
};

}  // namespace quendra
