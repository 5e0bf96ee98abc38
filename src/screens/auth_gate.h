#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace quendra {

class QuendraAuthService;

// Shows the sign-in screen while nobody is signed in and the home screen once a session
// exists. A notification that leaves the signed-in flag unchanged keeps the screen on show.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    using ScreenFactory = std::function<QWidget *()>;

    explicit AuthGate(QWidget *parent = nullptr);
    // Tests hand in their own service and screens.
    AuthGate(QuendraAuthService &auth, ScreenFactory makeSignIn, ScreenFactory makeHome, QWidget *parent = nullptr);

    QWidget *currentScreen() const { return m_screen; }
    QuendraAuthService &authService() const { return m_auth; }

private:
    void rebuild();

    QuendraAuthService &m_auth;
    ScreenFactory m_makeSignIn;
    ScreenFactory m_makeHome;
    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_screen;
    int m_showing = -1;  // -1 nothing yet, 0 sign-in, 1 home
};

}  // namespace quendra
