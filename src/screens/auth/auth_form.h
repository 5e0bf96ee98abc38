#pragma once

#include "theme/material_icons.h"
#include "widgets/quendra_pill_button.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace quendra {

class ProgressRing;

// A screen that the sign-in screen opens on top of itself. Once closed it is discarded, and a
// late answer to something it started is dropped.
class AuthPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    bool isDiscarded() const { return m_discarded; }
    // Hides the screen for good and deletes it once control is back in the event loop.
    void discard();

Q_SIGNALS:
    // Back to the screen below.
    void backRequested();
    // Close every screen above the sign-in screen.
    void closeAllRequested();

private:
    bool m_discarded = false;
};

// The colour of field messages (the dark colour scheme's error role).
inline constexpr QRgb fieldErrorColor = 0xFFCF6679;

// An outlined input field of the account screens: a label inside the empty field that moves up
// onto the outline once the field has focus or text, an icon in front, and a message line under
// the field while it holds a validation message.
class AuthTextField : public QWidget {
    Q_OBJECT
public:
    AuthTextField(const QString &label, icons::Glyph leadingIcon, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const;
    QString label() const { return m_label; }

    // Shown inside the field while it has focus and no text.
    void setHint(const QString &hint);
    // An empty text removes the message.
    void setErrorText(const QString &text);
    QString errorText() const;

    // The eye button at the end of the field, which flips the text between hidden and shown.
    void addVisibilityToggle();
    QToolButton *visibilityToggle() const { return m_toggle; }
    bool isTextShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateDecoration();
    void placeDecoration();
    void setTextShown(bool shown);

    QString m_label;
    QString m_hint;
    QLineEdit *m_edit = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_floatingLabel = nullptr;
    QLabel *m_error = nullptr;
    QToolButton *m_toggle = nullptr;
};

// A filled pill button that can turn busy: disabled, with a small progress ring in place of
// its label.
class BusyButton : public QuendraPillButton {
    Q_OBJECT
public:
    BusyButton(const QString &label, QColor ringColor, std::function<void()> onPressed, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    ProgressRing *ring() const { return m_ring; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::function<void()> m_action;
    ProgressRing *m_ring = nullptr;
    bool m_busy = false;
};

// The title bar of a screen opened on top of another: empty but for its back button.
class AuthTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit AuthTitleBar(QWidget *parent = nullptr);
    QToolButton *backButton() const { return m_back; }

Q_SIGNALS:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *m_back = nullptr;
};

// A label with the account logo `height` pixels high, aligned to the left.
QLabel *makeLogo(int height, QWidget *parent);
// A label in a text style of the theme.
QLabel *makeText(const QString &text, const QFont &font, QRgb color, QWidget *parent);
// A transparent scroll area that centres `column` at a width of at most 420 pixels.
QScrollArea *makeCentredColumn(QWidget *column, QWidget *parent);

}  // namespace quendra
