#pragma once

#include "theme/material_icons.h"

#include <QConicalGradient>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace quendra {

// The pill-shaped primary action of an app card and of the self-update banner. Enabled while
// it has an action; busy shows a gradient running around its border.
class QuendraActionButton : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString label;
        icons::Glyph icon;
        std::function<void()> onPressed;  // none: disabled
        bool busy = false;
    };

    static constexpr int spinPeriodMs = 1400;

    explicit QuendraActionButton(Config config, QWidget *parent = nullptr);
    ~QuendraActionButton() override;

    // The parent rebuilds the button with a new configuration; a running spin keeps going
    // while `busy` stays true.
    void setConfig(Config config);
    const Config &config() const { return m_config; }

    bool isActionEnabled() const { return bool(m_config.onPressed); }
    // Runs the action when there is one, as a tap does; gives whether it ran.
    bool press();

    // What a screen reader says for the button while its work runs ("Downloading, 45 percent");
    // empty: its label.
    void setSpokenProgress(const QString &progress);
    QString spokenProgress() const { return m_spokenProgress; }
    // The button's name for screen readers.
    QString spokenLabel() const;
    bool isActive() const { return isActionEnabled() || m_config.busy; }
    bool isHovered() const { return m_hovered; }
    // Value 0..1 of the spin, repeating every spinPeriodMs while busy.
    QVariantAnimation *spin() const { return m_spin; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void syncSpin();
    QSize pillSize() const;
    const QPixmap &pill();

    Config m_config;
    QVariantAnimation *m_spin = nullptr;
    bool m_hovered = false;
    bool m_pressed = false;
    QPixmap m_pill;  // drawn once per configuration, reused on every spin tick
    QString m_spokenProgress;
};

namespace detail {

// The sweep gradient of the spinning border at `progress` (0..1) over `area`: clockwise from
// 3 o'clock, running from progress x 2 pi to 2 pi, with plain accent before its start.
QConicalGradient spinGradient(const QRectF &area, qreal progress);
// The spinning border: a 2 px stadium outline over `area` stroked with spinGradient.
void paintSpinBorder(QPainter &painter, const QRectF &area, qreal progress);

}  // namespace detail

}  // namespace quendra
