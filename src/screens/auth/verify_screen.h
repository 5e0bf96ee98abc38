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

    AuthTitleBar *titleBar() const { return m_titleBar; }
    AuthTextField *codeField() const { return m_code; }
    BusyButton *verifyButton() const { return m_verify; }
    bool isBusy() const { return m_busy; }

    // Checks the code's length and, when it may be a code, sends it.
    void submit();

private:
    void setBusy(bool busy);
    QCoro::Task<> verify(QString code);

    QuendraAuthService &m_auth;
    AuthTitleBar *m_titleBar = nullptr;
    AuthTextField *m_code = nullptr;
    BusyButton *m_verify = nullptr;
    bool m_busy = false;
};

}  // namespace quendra
