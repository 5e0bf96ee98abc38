#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quendra {

// A small spinning ring for work of unknown length. It turns only while visible.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QColor color, int diameter = 22, qreal strokeWidth = 2, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    qreal strokeWidth() const { return m_strokeWidth; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    qreal m_strokeWidth;
    QVariantAnimation *m_turn = nullptr;
};

}  // namespace quendra
