#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace quendra {

class QuendraPillButton;

// What the home screen shows when the catalog could not be loaded and nothing is listed yet:
// a cloud icon, the error's text and "Try again".
class ErrorState : public QWidget {
    Q_OBJECT
public:
    explicit ErrorState(std::function<void()> onRetry, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    QLabel *messageLabel() const { return m_message; }
    QuendraPillButton *retryButton() const { return m_retry; }

private:
    QLabel *m_message = nullptr;
    QuendraPillButton *m_retry = nullptr;
};

}  // namespace quendra
