#pragma once

#include "screens/auth/auth_form.h"

#include <qcoro/qcorotask.h>

namespace quendra {

class QuendraAuthService;

// Creates a Rizavuradir account from an e-mail address and a password. A completed
// registration creates no session: the user goes back and signs in or enters the code.
class SignUpScreen : public AuthPage {
    Q_OBJECT
public:
    explicit SignUpScreen(QWidget *parent = nullptr);
    explicit SignUpScreen(QuendraAuthService &auth, QWidget *parent = nullptr);

    AuthTitleBar *titleBar() const { return m_titleBar; }
    AuthTextField *emailField() const { return m_email; }
    AuthTextField *passwordField() const { return m_password; }
    BusyButton *signUpButton() const { return m_signUp; }
    bool isBusy() const { return m_busy; }

    // Validates the form and, when it passes, registers. Does nothing while a registration runs.
    void submit();

private:
    bool validate();
    void setBusy(bool busy);
    QCoro::Task<> signUp(QString email, QString password);

    QuendraAuthService &m_auth;
    AuthTitleBar *m_titleBar = nullptr;
    AuthTextField *m_email = nullptr;
    AuthTextField *m_password = nullptr;
    BusyButton *m_signUp = nullptr;
    bool m_busy = false;
};

}  // namespace quendra
