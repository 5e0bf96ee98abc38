#include "screens/auth/sign_up_screen.h"

#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quendra {

SignUpScreen::SignUpScreen(QWidget *parent) : SignUpScreen(QuendraAuthService::instance(), parent) {}

SignUpScreen::SignUpScreen(QuendraAuthService &auth, QWidget *parent) : AuthPage(parent), m_auth(auth) {
    setObjectName(QStringLiteral("signUpScreen"));

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLogo(48, column));
    layout->addSpacing(20);
    layout->addWidget(makeText(QStringLiteral("Create account"), QuendraTheme::headline(), QuendraTheme::text, column));
    layout->addSpacing(8);
    layout->addWidget(makeText(QStringLiteral("One Rizavuradir account works across all Quendra Labs apps."),
                               QuendraTheme::body(), QuendraTheme::mutedText, column));
    layout->addSpacing(20);

    m_email = new AuthTextField(QStringLiteral("Email"), icons::alternateEmail, column);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    layout->addWidget(m_email);
    layout->addSpacing(8);
    // Always hidden: this screen has no show-password button.
    m_password = new AuthTextField(QStringLiteral("Password"), icons::lock, column);
    m_password->lineEdit()->setEchoMode(QLineEdit::Password);
    m_password->lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
    layout->addWidget(m_password);
    layout->addSpacing(20);

    m_signUp = new BusyButton(QStringLiteral("Sign up"), QuendraTheme::color(QuendraTheme::accent), [this] { submit(); }, column);
    layout->addWidget(m_signUp);

    m_titleBar = new AuthTitleBar(this);
    connect(m_titleBar, &AuthTitleBar::backRequested, this, &AuthPage::backRequested);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar);
    outer->addWidget(makeCentredColumn(column, this), 1);
}

void SignUpScreen::submit() {
    if (m_busy || !validate())
        return;
    setBusy(true);
    signUp(m_email->text().trimmed(), m_password->text());
}

bool SignUpScreen::validate() {
    // No "@" check here: the account API judges the address.
    const QString emailError = m_email->text().trimmed().isEmpty() ? QStringLiteral("Enter your email") : QString();
    const QString passwordError = m_password->text().size() < 6 ? QStringLiteral("Minimum 6 characters") : QString();
    m_email->setErrorText(emailError);
    m_password->setErrorText(passwordError);
    return emailError.isEmpty() && passwordError.isEmpty();
}

void SignUpScreen::setBusy(bool busy) {
    m_busy = busy;
    m_signUp->setBusy(busy);
}

QCoro::Task<> SignUpScreen::signUp(QString email, QString password) {
    QPointer<SignUpScreen> self(this);
    const QString answer = co_await m_auth.signUpWithPassword(email, password);
    if (!self || self->isDiscarded())
        co_return;
    setBusy(false);
    MessageBar::showMessage(answer);
}

}  // namespace quendra
