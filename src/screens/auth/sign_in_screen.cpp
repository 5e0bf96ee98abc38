#include "screens/auth/sign_in_screen.h"

#include "screens/auth/auth_form.h"
#include "screens/auth/sign_up_screen.h"
#include "screens/auth/verify_screen.h"
#include "services/quendra_auth_service.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"
#include "widgets/wireframe_auth_background.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quendra {

SignInScreen::SignInScreen(QWidget *parent) : SignInScreen(QuendraAuthService::instance(), parent) {}

SignInScreen::SignInScreen(QuendraAuthService &auth, QWidget *parent) : QWidget(parent), m_auth(auth) {
    setObjectName(QStringLiteral("signInScreen"));

    auto *column = new QWidget;
    QVBoxLayout *layout = makeFormColumn(
        column, 56, QStringLiteral("Sign in to Quendra Core"),
        QStringLiteral("Use the same Rizavuradir account as Brevanta, Drennik, and our other desktop apps."));
    m_fields = addCredentialFields(layout, column, true);
    // Enter submits from the password field only.
    connect(m_fields.password->lineEdit(), &QLineEdit::returnPressed, this, &SignInScreen::submit);

    m_signIn = new BusyButton(QStringLiteral("Sign in"), QuendraTheme::color(QuendraTheme::white), [this] { submit(); }, column);
    layout->addWidget(m_signIn);
    layout->addSpacing(12);

    auto *verifyCode = new QuendraPillButton(QStringLiteral("I have a verification code"), QuendraTheme::textButton(),
                                             [this] {
                                                 auto *screen = new VerifyScreen(m_auth);
                                                 openScreen(screen);
                                             },
                                             column);
    layout->addWidget(verifyCode, 0, Qt::AlignHCenter);
    auto *createAccount = new QuendraPillButton(QStringLiteral("Create Rizavuradir account"), QuendraTheme::textButton(),
                                                [this] { openScreen(new SignUpScreen(m_auth)); }, column);
    layout->addWidget(createAccount, 0, Qt::AlignHCenter);
    m_verifyCode = verifyCode;
    m_createAccount = createAccount;

    // Painted again with every frame of the backdrop behind them.
    for (QuendraPillButton *button : {static_cast<QuendraPillButton *>(m_signIn), verifyCode, createAccount})
        button->setKeepsPicture(true);
    m_background = new WireframeAuthBackground(makeCentredColumn(column, nullptr));

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_background);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);
}

SignInScreen::~SignInScreen() = default;

void SignInScreen::submit() {
    if (isBusy() || !m_fields.validate(true))
        return;
    m_signIn->setBusy(true);
    signIn(m_fields.email->text().trimmed(), m_fields.password->text());
}

QCoro::Task<> SignInScreen::signIn(QString email, QString password) {
    QPointer<SignInScreen> self(this);
    QuendraAuthService &auth = m_auth;
    const std::optional<QString> failure = co_await auth.signInWithPassword(email, password);
    // A successful sign-in has already made the gate swap this screen out; it goes only once
    // control is back in the event loop, so the greeting still gets shown.
    if (!self)
        co_return;
    m_signIn->setBusy(false);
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
