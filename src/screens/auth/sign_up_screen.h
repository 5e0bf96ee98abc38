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

    AuthTextField *emailField() const { return m_fields.email; }
    AuthTextField *passwordField() const { return m_fields.password; }
    BusyButton *signUpButton() const { return m_signUp; }
    bool isBusy() const { return m_signUp->isBusy(); }

    // Validates the form and, when it passes, registers. Does nothing while a registration runs.
    void submit();

private:
    QCoro::Task<> signUp(QString email, QString password);

    QuendraAuthService &m_auth;
    CredentialFields m_fields;
    BusyButton *m_signUp = nullptr;
};

}  // namespace quendra
