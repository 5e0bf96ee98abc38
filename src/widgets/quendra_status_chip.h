#pragma once

#include "models/install_state.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace quendra {

// The small pill of an app card naming the entry's install state.
class QuendraStatusChip : public QWidget {
    Q_OBJECT
public:
    struct Look {
        bool filled = false;  // filled stadium; otherwise a 1 px outline
        QString caption;
        QColor color;         // border or fill
        QColor captionColor;

        friend bool operator==(const Look &, const Look &) = default;
    };

    static constexpr int height = 28;
    static constexpr int horizontalPadding = 12;

    QuendraStatusChip(InstallState state, bool comingSoon, QWidget *parent = nullptr);

    void setState(InstallState state, bool comingSoon);
    const Look &look() const { return m_look; }
    QString caption() const { return m_look.caption; }

    // The chip for a state, by the first matching rule.
    static Look lookFor(InstallState state, bool comingSoon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

}  // namespace quendra
