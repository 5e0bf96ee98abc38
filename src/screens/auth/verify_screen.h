#pragma once

#include "screens/auth/auth_form.h"

#include <qcoro/qcorotask.h>

namespace quendra {

class QuendraAuthService;

// Confirms an account with the code the account API sent by e-mail, which signs the user in.
class VerifyScreen : public AuthPage {
    Q_OBJECT
public:
    explicit VerifyScreen(QWidget *parent = nullptr);
    explicit VerifyScreen(QuendraAuthService &auth, QWidget *parent = nullptr);

    AuthTextField *codeField() const { return m_code; }
    BusyButton *verifyButton() const { return m_verify; }
    bool isBusy() const { return m_verify->isBusy(); }

    // Checks the code's length and, when it may be a code, sends it.
    void submit();

private:
    QCoro::Task<> verify(QString code);

    QuendraAuthService &m_auth;
    AuthTextField *m_code = nullptr;
    BusyButton *m_verify = nullptr;
};

}  // namespace quendra
