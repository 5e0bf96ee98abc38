#include "rizavur_adir_app.h"

#include "screens/auth_gate.h"
#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/accessibility.h"
#include "widgets/message_bar.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace quendra {

RizavurAdirApp::RizavurAdirApp(QWidget *parent) : RizavurAdirApp(new AuthGate, parent) {}

RizavurAdirApp::RizavurAdirApp(AuthGate *gate, QWidget *parent) : QWidget(parent), m_gate(gate) {
    // The one theme, for every screen below the root.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        QuendraTheme::dark().applyTo(*app);
    // On a screen too small for the whole window, the keyboard's way through it stays in view.
    accessibility::keepFocusInView();
    setObjectName(QStringLiteral("rizavurAdirApp"));
    setWindowTitle(QStringLiteral("Quendra Core"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_gate->setParent(this);
    layout->addWidget(m_gate);
    // Above the gate, so its texts outlive the screens that show them.
    m_messageBar = new MessageBar(this);
    // What the account service has to say about the stored session, also from before the window.
    QuendraAuthService &auth = m_gate->authService();
    if (const std::optional<QString> notice = auth.takeStartUpNotice())
        m_messageBar->enqueue(*notice);
    connect(&auth, &QuendraAuthService::notice, m_messageBar, &MessageBar::enqueue);
}

}  // namespace quendra
