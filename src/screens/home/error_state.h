#pragma once

#include <QWidget>

#include <functional>

namespace quendra {

class QuendraPillButton;
class WrappingLabel;

// What the home screen shows when the catalog could not be loaded and nothing is listed yet:
// a cloud icon, the error's text and "Try again". The text wraps, and the whole column scrolls
// when a long text does not fit, so every error can be read in full.
class ErrorState : public QWidget {
    Q_OBJECT
public:
    explicit ErrorState(std::function<void()> onRetry, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    WrappingLabel *messageLabel() const { return m_message; }
    QuendraPillButton *retryButton() const { return m_retry; }

private:
    WrappingLabel *m_message = nullptr;
    QuendraPillButton *m_retry = nullptr;
};

}  // namespace quendra
