#include "screens/auth/sign_up_screen.h"

#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"

#include <QPointer>
#include <QVBoxLayout>

namespace quendra {

SignUpScreen::SignUpScreen(QWidget *parent) : SignUpScreen(QuendraAuthService::instance(), parent) {}

SignUpScreen::SignUpScreen(QuendraAuthService &auth, QWidget *parent) : AuthPage(parent), m_auth(auth) {
    setObjectName(QStringLiteral("signUpScreen"));

    auto *column = new QWidget;
    QVBoxLayout *layout = makeFormColumn(column, 48, QStringLiteral("Create account"),
                                         QStringLiteral("One Rizavuradir account works across all Quendra Labs apps."));
    m_fields = addCredentialFields(layout, column, false);
    m_signUp = new BusyButton(QStringLiteral("Sign up"), QuendraTheme::color(QuendraTheme::accent), [this] { submit(); }, column);
    layout->addWidget(m_signUp);
    setForm(column);
}

void SignUpScreen::submit() {
    // No "@" check here: the account API judges the address.
    if (isBusy() || !m_fields.validate(false))
        return;
    m_signUp->setBusy(true);
    signUp(m_fields.email->text().trimmed(), m_fields.password->text());
}

QCoro::Task<> SignUpScreen::signUp(QString email, QString password) {
    QPointer<SignUpScreen> self(this);
    const QString answer = co_await m_auth.signUpWithPassword(email, password);
    if (!self || self->isDiscarded())
        co_return;
    m_signUp->setBusy(false);
    MessageBar::showMessage(answer);
}

}  // namespace quendra
