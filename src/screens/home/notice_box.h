#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quendra {

// The amber notice box: 12 px padding, amber fill at 0.12, 1 px amber border at 0.35, corner
// radius 12, as wide as the space it gets.
class NoticeBox : public QWidget {
    Q_OBJECT
public:
    explicit NoticeBox(QWidget *parent = nullptr);
    // A box holding one text in the body style.
    explicit NoticeBox(const QString &text, QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout = nullptr;
};

}  // namespace quendra
