#pragma once

#include <QString>
#include <QWidget>

namespace quendra {

// Plain text that wraps at word boundaries, and inside a word too when the word alone is wider
// than the line (a long address in an error text), and asks its layout for the height the whole
// text needs at the width it gets.
class WrappingLabel : public QWidget {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

}  // namespace quendra
