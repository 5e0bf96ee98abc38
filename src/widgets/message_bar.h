#pragma once

#include <QQueue>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace quendra {

// The application-wide strip at the bottom of the window that shows one short text at a time.
// Newer texts wait behind the one on show. It belongs to the root view, so a text stays on
// show while the screens beneath it change. Screen readers get it as a notification named by
// its text, and announce each text as it comes on show.
class MessageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};
    static constexpr int barHeight = 48;

    // Lies over the bottom edge of `host` and follows its size. The newest bar is the one that
    // showMessage() reaches.
    explicit MessageBar(QWidget *host, std::chrono::milliseconds duration = defaultDuration);
    ~MessageBar() override;

    // The bar of the window, or nullptr while there is none.
    static MessageBar *instance();
    // Shows `text` in the window's bar; without a bar the text goes nowhere.
    static void showMessage(const QString &text);

    void enqueue(const QString &text);
    // Drops the text on show and every waiting one.
    void clear();

    // The text on show; empty while the bar is hidden.
    QString currentText() const { return m_current; }
    QStringList waitingTexts() const { return QStringList(m_waiting.begin(), m_waiting.end()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showNext();
    void placeOnHost();

    std::chrono::milliseconds m_duration;
    QTimer *m_timer = nullptr;
    QLabel *m_label = nullptr;
    QString m_current;
    QQueue<QString> m_waiting;
};

}  // namespace quendra
