#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quendra {

// An indeterminate circular progress indicator: an arc that runs around a circle while shown.
class CircularSpinner : public QWidget {
    Q_OBJECT
public:
    CircularSpinner(int diameter, qreal strokeWidth, QColor color, QWidget *parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    qreal m_stroke;
    QColor m_color;
    QVariantAnimation *m_turn = nullptr;
};

}  // namespace quendra
