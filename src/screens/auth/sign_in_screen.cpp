#include "screens/auth/sign_in_screen.h"

#include "screens/auth/auth_form.h"
#include "screens/auth/sign_up_screen.h"
#include "screens/auth/verify_screen.h"
#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"
#include "widgets/wireframe_auth_background.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quendra {

SignInScreen::SignInScreen(QWidget *parent) : SignInScreen(QuendraAuthService::instance(), parent) {}

SignInScreen::SignInScreen(QuendraAuthService &auth, QWidget *parent) : QWidget(parent), m_auth(auth) {
    setObjectName(QStringLiteral("signInScreen"));

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLogo(56, column));
    layout->addSpacing(20);
    layout->addWidget(makeText(QStringLiteral("Sign in to Quendra Core"), QuendraTheme::headline(), QuendraTheme::text, column));
    layout->addSpacing(8);
    layout->addWidget(makeText(QStringLiteral("Use the same Rizavuradir account as Brevanta, Drennik, and our other desktop apps."),
                               QuendraTheme::body(), QuendraTheme::mutedText, column));
    layout->addSpacing(20);

    m_email = new AuthTextField(QStringLiteral("Email"), icons::alternateEmail, column);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    layout->addWidget(m_email);
    layout->addSpacing(8);

    m_password = new AuthTextField(QStringLiteral("Password"), icons::lock, column);
    m_password->addVisibilityToggle();
    m_password->lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
    layout->addWidget(m_password);
    layout->addSpacing(20);
    // Enter submits from the password field only.
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, this, &SignInScreen::submit);

    m_signIn = new BusyButton(QStringLiteral("Sign in"), QuendraTheme::color(QuendraTheme::white), [this] { submit(); }, column);
    layout->addWidget(m_signIn);
    layout->addSpacing(12);

    m_verifyCode = new QuendraPillButton(QStringLiteral("I have a verification code"), QuendraTheme::textButton(),
                                         [this] {
                                             auto *screen = new VerifyScreen(m_auth);
                                             openScreen(screen);
                                         },
                                         column);
    layout->addWidget(m_verifyCode, 0, Qt::AlignHCenter);
    m_createAccount = new QuendraPillButton(QStringLiteral("Create Rizavuradir account"), QuendraTheme::textButton(),
                                            [this] { openScreen(new SignUpScreen(m_auth)); }, column);
    layout->addWidget(m_createAccount, 0, Qt::AlignHCenter);

    m_background = new WireframeAuthBackground(makeCentredColumn(column, nullptr));

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_background);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);
}

SignInScreen::~SignInScreen() = default;

void SignInScreen::submit() {
    if (m_busy)
        return;
    if (!validate())
        return;
    setBusy(true);
    signIn(m_email->text().trimmed(), m_password->text());
}

bool SignInScreen::validate() {
    const QString email = m_email->text().trimmed();
    QString emailError;
    if (email.isEmpty())
        emailError = QStringLiteral("Enter your email");
    else if (!email.contains(QLatin1Char('@')))
        emailError = QStringLiteral("Enter a valid email");
    // Counted as typed: blanks are part of a password.
    const QString passwordError = m_password->text().size() < 6 ? QStringLiteral("Minimum 6 characters") : QString();
    m_email->setErrorText(emailError);
    m_password->setErrorText(passwordError);
    return emailError.isEmpty() && passwordError.isEmpty();
}

void SignInScreen::setBusy(bool busy) {
    m_busy = busy;
    m_signIn->setBusy(busy);
}

QCoro::Task<> SignInScreen::signIn(QString email, QString password) {
    QPointer<SignInScreen> self(this);
    QuendraAuthService &auth = m_auth;
    const std::optional<QString> failure = co_await auth.signInWithPassword(email, password);
    // A successful sign-in has already made the gate swap this screen out; it goes only once
    // control is back in the event loop, so the greeting still gets shown.
    if (!self)
        co_return;
    setBusy(false);
    MessageBar::showMessage(failure ? *failure : QStringLiteral("Signed in as ") + auth.accountEmail().value_or(QString()));
}

AuthPage *SignInScreen::topScreen() const {
    for (auto it = m_opened.rbegin(); it != m_opened.rend(); ++it) {
        if (*it && !(*it)->isDiscarded())
            return *it;
    }
    return nullptr;
}

int SignInScreen::openScreenCount() const {
    return int(std::count_if(m_opened.begin(), m_opened.end(), [](const QPointer<AuthPage> &p) { return p && !p->isDiscarded(); }));
}

void SignInScreen::openScreen(AuthPage *screen) {
    m_opened.emplace_back(screen);
    connect(screen, &AuthPage::backRequested, this, [this, page = QPointer<AuthPage>(screen)] {
        if (page && page == topScreen())
            closeTopScreen();
    });
    connect(screen, &AuthPage::closeAllRequested, this, &SignInScreen::closeAllScreens);
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

void SignInScreen::closeTopScreen() {
    while (!m_opened.empty()) {
        QPointer<AuthPage> page = m_opened.back();
        m_opened.pop_back();
        if (page && !page->isDiscarded()) {
            m_stack->removeWidget(page);
            page->discard();
            break;
        }
    }
    m_stack->setCurrentWidget(topScreen() ? static_cast<QWidget *>(topScreen()) : m_background);
}

void SignInScreen::closeAllScreens() {
    while (topScreen())
        closeTopScreen();
    m_opened.clear();
    m_stack->setCurrentWidget(m_background);
}

}  // namespace quendra
