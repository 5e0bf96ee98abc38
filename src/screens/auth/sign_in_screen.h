#pragma once

#include "screens/auth/auth_form.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QPushButton;
class QStackedWidget;

namespace quendra {

class QuendraAuthService;
class WireframeAuthBackground;

// What the hub shows while nobody is signed in: e-mail and password over the wireframe
// background. It opens the account creation and verification screens on top of itself and never
// leaves for the home screen on its own: a stored session makes the auth gate swap it out.
class SignInScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignInScreen(QWidget *parent = nullptr);
    explicit SignInScreen(QuendraAuthService &auth, QWidget *parent = nullptr);
    ~SignInScreen() override;

    AuthTextField *emailField() const { return m_fields.email; }
    AuthTextField *passwordField() const { return m_fields.password; }
    BusyButton *signInButton() const { return m_signIn; }
    QPushButton *verifyCodeButton() const { return m_verifyCode; }
    QPushButton *createAccountButton() const { return m_createAccount; }
    WireframeAuthBackground *background() const { return m_background; }
    bool isBusy() const { return m_signIn->isBusy(); }

    // Validates the form and, when it passes, signs in. Does nothing while a sign-in runs.
    void submit();

    // Screens opened on top of this one, the newest last; nullptr while the form shows.
    AuthPage *topScreen() const;
    int openScreenCount() const;
    void openScreen(AuthPage *screen);
    void closeTopScreen();
    void closeAllScreens();

private:
    QCoro::Task<> signIn(QString email, QString password);

    QuendraAuthService &m_auth;
    QStackedWidget *m_stack = nullptr;
    WireframeAuthBackground *m_background = nullptr;
    CredentialFields m_fields;
    BusyButton *m_signIn = nullptr;
    QPushButton *m_verifyCode = nullptr;
    QPushButton *m_createAccount = nullptr;
    std::vector<QPointer<AuthPage>> m_opened;
};

}  // namespace quendra
