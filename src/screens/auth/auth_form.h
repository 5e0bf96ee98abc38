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
class QVBoxLayout;

namespace quendra {

class AuthTitleBar;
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

    AuthTitleBar *titleBar() const { return m_titleBar; }

Q_SIGNALS:
    // Back to the screen below.
    void backRequested();
    // Close every screen above the sign-in screen.
    void closeAllRequested();

protected:
    // Lays the screen out: the title bar with its back button over the centred form column.
    void setForm(QWidget *column);

private:
    AuthTitleBar *m_titleBar = nullptr;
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

// The e-mail and password fields of the sign-in and sign-up forms.
struct CredentialFields {
    AuthTextField *email = nullptr;
    AuthTextField *password = nullptr;

    // Puts the validation messages under the fields; true when there are none. With `checkAt`
    // an address without "@" is refused too.
    bool validate(bool checkAt) const;
};

// Adds the two fields to the form. The password field has the show-password button when
// `canShowPassword`; without it the password always stays hidden.
CredentialFields addCredentialFields(QVBoxLayout *form, QWidget *column, bool canShowPassword);

// Fills `column` with the top of an account form and gives its layout, to which the screen adds
// its fields and buttons: the logo `logoHeight` pixels high (none for 0), the headline and the
// line under it (none when empty).
QVBoxLayout *makeFormColumn(QWidget *column, int logoHeight, const QString &headline, const QString &subtitle);
// A transparent scroll area that centres `column` at a width of at most 420 pixels.
QScrollArea *makeCentredColumn(QWidget *column, QWidget *parent);

}  // namespace quendra
