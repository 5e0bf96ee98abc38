#include "rizavur_adir_app.h"

#include "screens/auth_gate.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace quendra {

RizavurAdirApp::RizavurAdirApp(QWidget *parent) : QWidget(parent) {
    // The one theme, for every screen below the root.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        QuendraTheme::dark().applyTo(*app);
    setObjectName(QStringLiteral("rizavurAdirApp"));
    setWindowTitle(QStringLiteral("Quendra Core"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_gate = new AuthGate(this);
    layout->addWidget(m_gate);
    // Above the gate, so its texts outlive the screens that show them.
    m_messageBar = new MessageBar(this);
}

}  // namespace quendra
