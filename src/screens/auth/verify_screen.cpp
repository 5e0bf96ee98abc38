#include "screens/auth/verify_screen.h"

#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quendra {

VerifyScreen::VerifyScreen(QWidget *parent) : VerifyScreen(QuendraAuthService::instance(), parent) {}

VerifyScreen::VerifyScreen(QuendraAuthService &auth, QWidget *parent) : AuthPage(parent), m_auth(auth) {
    setObjectName(QStringLiteral("verifyScreen"));

    auto *column = new QWidget;
    QVBoxLayout *layout = makeFormColumn(column, 0, QStringLiteral("Verify your email"), QString());

    // Takes any characters and any length: the account API judges the code.
    m_code = new AuthTextField(QStringLiteral("6-digit code"), icons::none, column);
    m_code->setHint(QStringLiteral("000000"));
    QLineEdit *edit = m_code->lineEdit();
    QFont font = edit->font();
    font.setPixelSize(24);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    edit->setFont(font);
    edit->setFixedHeight(64);
    edit->setAlignment(Qt::AlignCenter);
    edit->setInputMethodHints(Qt::ImhPreferNumbers);
    layout->addWidget(m_code);
    layout->addSpacing(20);

    m_verify = new BusyButton(QStringLiteral("Verify and continue"), QuendraTheme::color(QuendraTheme::accent), [this] { submit(); }, column);
    layout->addWidget(m_verify);
    setForm(column);
}

void VerifyScreen::submit() {
    if (isBusy())
        return;
    const QString code = m_code->text().trimmed();
    // Four, not six: letters count like digits, and the account API has the last word.
    if (code.size() < 4) {
        MessageBar::showMessage(QStringLiteral("Enter the code from your email"));
        return;
    }
    m_verify->setBusy(true);
    verify(code);
}

QCoro::Task<> VerifyScreen::verify(QString code) {
    QPointer<VerifyScreen> self(this);
    QuendraAuthService &auth = m_auth;
    const std::optional<QString> failure = co_await auth.verifyAccount(code);
    // Closed while the code was checked: a success still signed the user in, nothing to show.
    if (!self || self->isDiscarded())
        co_return;
    m_verify->setBusy(false);
    if (failure) {
        MessageBar::showMessage(*failure);
        co_return;
    }
    MessageBar::showMessage(QStringLiteral("Verified \u2014 welcome, ") + auth.accountEmail().value_or(QString()));
    Q_EMIT closeAllRequested();
}

}  // namespace quendra
