#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QScrollArea;

namespace quendra {

class QuendraPillButton;

namespace detail {
// Carries a dialog's answer to the coroutine waiting for it; outlives the dialog.
class DialogAnswer : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // -1 no answer, 0 false, 1 true.
    void answered(int code);
};
}  // namespace detail

// A modal dialog drawn over the whole window above the screen that opened it: a dimming
// barrier, a card with a title, a text and two actions, a text button answering false and a
// filled pill answering true. A dismissible dialog also closes without an answer on a click on
// the barrier or on Escape; any other closes only through its buttons. While it is open the
// keyboard focus stays on its buttons: Tab cycles between them and nothing under the barrier
// can be reached; Enter presses the focused button, the filled one by default. On a window too
// short for the card the card scrolls. Screen readers read it as a dialog named by its title.
class ModalDialog : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString content;
        QString cancelLabel;
        QString confirmLabel;
        bool dismissible = true;
    };

    static constexpr QRgb background = 0xFF121214;
    // Room around the card on the dimmed window.
    static constexpr QMargins pageMargins{40, 24, 40, 24};

    // Shows the dialog over `host`'s window and waits for it to close: true or false from its
    // buttons, nullopt when it was dismissed (or went away unanswered).
    static QCoro::Task<std::optional<bool>> ask(QWidget *host, Config config);

    ~ModalDialog() override;

    const Config &config() const { return m_config; }
    QWidget *panel() const { return m_panel; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *contentLabel() const { return m_content; }
    QuendraPillButton *cancelButton() const { return m_cancel; }
    QuendraPillButton *confirmButton() const { return m_confirm; }

    // Closes the dialog with this answer; later calls do nothing.
    void answer(std::optional<bool> answer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Gives the focus back to the dialog button that had it when something outside took it.
    void keepFocus(QWidget *old, QWidget *now);

    ModalDialog(QWidget *window, Config config, detail::DialogAnswer *channel);

    Config m_config;
    QPointer<detail::DialogAnswer> m_answer;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_panel = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_content = nullptr;
    QuendraPillButton *m_cancel = nullptr;
    QuendraPillButton *m_confirm = nullptr;
    bool m_closed = false;
    QPointer<QWidget> m_focusBefore;
};

}  // namespace quendra
