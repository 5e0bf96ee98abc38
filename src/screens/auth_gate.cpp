#include "screens/auth_gate.h"

#include "platform/process_memory.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/home_screen.h"
#include "services/quendra_auth_service.h"

#include <QStackedLayout>

namespace quendra {

AuthGate::AuthGate(QWidget *parent)
    : AuthGate(
          QuendraAuthService::instance(), [] { return static_cast<QWidget *>(new SignInScreen); },
          [] { return static_cast<QWidget *>(new HomeScreen); }, parent) {}

AuthGate::AuthGate(QuendraAuthService &auth, ScreenFactory makeSignIn, ScreenFactory makeHome, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_makeSignIn(std::move(makeSignIn)), m_makeHome(std::move(makeHome)) {
    m_layout = new QStackedLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_auth, &QuendraAuthService::changed, this, &AuthGate::rebuild);
    rebuild();
}

void AuthGate::rebuild() {
    const int wanted = m_auth.isSignedIn() ? 1 : 0;
    if (wanted == m_showing)
        return;
    m_showing = wanted;
    // The screen that was showing is discarded with everything it owns. It goes once control is
    // back in the event loop: the change may come from inside that very screen (its sign-out).
    if (m_screen) {
        m_layout->removeWidget(m_screen);
        m_screen->hide();
        // What the screen held goes back to the system with it, not only to the heap.
        connect(m_screen, &QObject::destroyed, [] { platform::returnFreedMemory(); });
        m_screen->deleteLater();
    }
    m_screen = wanted == 1 ? m_makeHome() : m_makeSignIn();
    m_layout->addWidget(m_screen);
    m_layout->setCurrentWidget(m_screen);
}

}  // namespace quendra
