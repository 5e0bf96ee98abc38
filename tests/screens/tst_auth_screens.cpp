#include "platform/preferences.h"
#include "screens/auth/auth_form.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/auth/sign_up_screen.h"
#include "screens/auth/verify_screen.h"
#include "screens/auth_gate.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/await_task.h"
#include "support/memory_credential_store.h"
#include "support/vendor_site.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"
#include "widgets/progress_ring.h"
#include "widgets/wireframe_auth_background.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::MemoryCredentialStore;
using quendra::test::VendorSite;
using quendra::test::awaitTask;

namespace {

const QString registered = QStringLiteral("Check your email for a 6-digit verification code, then sign in.");
const QString badCredentials = QStringLiteral("Incorrect email or password.");

QString uniqueEmail(const char *who) {
    return QStringLiteral("%1-%2@example.com").arg(QLatin1String(who), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// The hub's window as far as the account goes: the auth gate over a real auth service talking
// to the vendor site stand-in, a home screen stand-in, and the window's message bar. Messages
// stay on show for an hour, so each one can be read.
struct Hub {
    explicit Hub(const VendorSite &site)
        : site(site), graphql(QUrl(site.url() + QStringLiteral("/api/core/graphql"))) {
        preferences = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("preferences.ini")));
        auth = std::make_unique<QuendraAuthService>(graphql, credentials, preferences);
        awaitTask(auth->initialize());
        window.resize(1100, 760);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        gate = new AuthGate(
            *auth, [this] { return static_cast<QWidget *>(new SignInScreen(*auth)); },
            [] {
                auto *home = new QWidget;
                home->setObjectName(QStringLiteral("home"));
                return home;
            },
            &window);
        layout->addWidget(gate);
        bar = new MessageBar(&window, 1h);
        window.show();
    }

    SignInScreen *signIn() const { return qobject_cast<SignInScreen *>(gate->currentScreen()); }
    SignUpScreen *openSignUp() const {
        signIn()->createAccountButton()->click();
        return qobject_cast<SignUpScreen *>(signIn()->topScreen());
    }
    VerifyScreen *openVerify() const {
        signIn()->verifyCodeButton()->click();
        return qobject_cast<VerifyScreen *>(signIn()->topScreen());
    }
    int accountRequests() const { return int(site.requests().filter(QStringLiteral("POST /api/core/graphql")).size()); }
    // Registers and verifies an account outside the screens.
    void createAccount(const QString &email, const QString &password) {
        QCOMPARE(awaitTask(auth->signUpWithPassword(email, password)), registered);
        QCOMPARE(awaitTask(auth->verifyAccount(site.latestCodeFor(email))), std::nullopt);
        awaitTask(auth->signOut());
    }

    const VendorSite &site;
    QTemporaryDir dir;
    QuendraGraphql graphql;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<SettingsPreferences> preferences;
    std::unique_ptr<QuendraAuthService> auth;
    QWidget window;
    AuthGate *gate = nullptr;
    MessageBar *bar = nullptr;
};

void type(AuthTextField *field, const QString &text) { field->lineEdit()->setText(text); }
void pressEnter(AuthTextField *field) { QTest::keyClick(field->lineEdit(), Qt::Key_Return); }

}  // namespace

class AuthScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signInValidation_data();
    void signInValidation();
    void signUpValidation_data();
    void signUpValidation();
    void enterSubmitsOnlyFromTheSignInPassword();
    void busySignInStartsNothingMore();
    void passwordVisibilityToggle();
    void registerVerifyRestartSignOutSignIn();
    void verifyClosedWhileBusyStillSignsIn();

private:
    std::unique_ptr<VendorSite> m_site;
};

void AuthScreensTest::initTestCase() {
    QuendraTheme::dark().applyTo(*qApp);
    m_site = std::make_unique<VendorSite>();
}

void AuthScreensTest::signInValidation_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");

    QTest::newRow("blank email") << QStringLiteral("   ") << QStringLiteral("secret1") << QStringLiteral("Enter your email") << QString();
    QTest::newRow("no at sign") << QStringLiteral("me.example.com") << QStringLiteral("secret1") << QStringLiteral("Enter a valid email") << QString();
    QTest::newRow("five characters") << QStringLiteral("me@example.com") << QStringLiteral("12345") << QString() << QStringLiteral("Minimum 6 characters");
    QTest::newRow("both at once") << QString() << QStringLiteral(" 1234") << QStringLiteral("Enter your email") << QStringLiteral("Minimum 6 characters");
    QTest::newRow("an at sign is enough, six blanks count") << QStringLiteral(" a@ ") << QStringLiteral("      ") << QString() << QString();
}

void AuthScreensTest::signInValidation() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailError);
    QFETCH(QString, passwordError);
    Hub hub(*m_site);
    SignInScreen *screen = hub.signIn();
    QVERIFY(screen);
    const int before = hub.accountRequests();

    type(screen->emailField(), email);
    type(screen->passwordField(), password);
    // Nothing is checked before the user submits.
    QCOMPARE(screen->emailField()->errorText(), QString());
    screen->signInButton()->click();
    QCOMPARE(screen->emailField()->errorText(), emailError);
    QCOMPARE(screen->passwordField()->errorText(), passwordError);

    const bool passes = emailError.isEmpty() && passwordError.isEmpty();
    QCOMPARE(screen->isBusy(), passes);
    if (!passes) {
        QVERIFY(screen->signInButton()->isEnabled());
        QCOMPARE(hub.bar->currentText(), QString());
        QCOMPARE(hub.accountRequests(), before);
        return;
    }
    QVERIFY(!screen->signInButton()->isEnabled());
    QVERIFY(screen->signInButton()->ring()->isVisible());
    QCOMPARE(screen->signInButton()->ring()->color(), QColor(Qt::white));
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), badCredentials);
    QCOMPARE(hub.accountRequests(), before + 1);
    // Still here, with the fields as typed.
    QCOMPARE(hub.signIn(), screen);
    QCOMPARE(screen->emailField()->text(), email);
    QCOMPARE(screen->passwordField()->text(), password);
    QVERIFY(screen->signInButton()->isEnabled());
    QVERIFY(!screen->signInButton()->ring()->isVisible());
}

void AuthScreensTest::signUpValidation_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("answer");

    QTest::newRow("blank email") << QStringLiteral(" \t ") << QStringLiteral("secret") << QStringLiteral("Enter your email") << QString() << QString();
    QTest::newRow("five characters") << QStringLiteral("x@example.com") << QStringLiteral("12345") << QString()
                                     << QStringLiteral("Minimum 6 characters") << QString();
    // No "@" check on this screen: the server judges the address.
    QTest::newRow("no at sign goes to the server") << QStringLiteral("me.example.com") << QStringLiteral("secret") << QString()
                                                   << QString() << QStringLiteral("Enter a valid email address.");
    QTest::newRow("exactly six characters") << QStringLiteral(" %1 ") << QStringLiteral("123456") << QString() << QString() << registered;
}

void AuthScreensTest::signUpValidation() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailError);
    QFETCH(QString, passwordError);
    QFETCH(QString, answer);
    if (email.contains(QStringLiteral("%1")))
        email = email.arg(uniqueEmail("signup"));
    Hub hub(*m_site);
    SignUpScreen *screen = hub.openSignUp();
    QVERIFY(screen);
    QVERIFY(screen->isVisible());
    QVERIFY(!hub.signIn()->background()->isVisible());
    const int before = hub.accountRequests();

    type(screen->emailField(), email);
    type(screen->passwordField(), password);
    QCOMPARE(screen->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(screen->passwordField()->visibilityToggle(), nullptr);
    screen->signUpButton()->click();
    QCOMPARE(screen->emailField()->errorText(), emailError);
    QCOMPARE(screen->passwordField()->errorText(), passwordError);
    if (answer.isEmpty()) {
        QVERIFY(!screen->isBusy());
        QCOMPARE(hub.accountRequests(), before);
        return;
    }
    QVERIFY(screen->isBusy());
    QVERIFY(!screen->signUpButton()->isEnabled());
    QVERIFY(screen->signUpButton()->ring()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), answer);
    // Stays on the sign-up screen with the fields as they are; no session.
    QCOMPARE(hub.signIn()->topScreen(), screen);
    QCOMPARE(screen->emailField()->text(), email);
    QCOMPARE(screen->passwordField()->text(), password);
    QVERIFY(!hub.auth->isSignedIn());

    // Back returns to the sign-in form and discards the screen.
    QPointer<SignUpScreen> gone(screen);
    QTest::mouseClick(screen->titleBar()->backButton(), Qt::LeftButton);
    QCOMPARE(hub.signIn()->topScreen(), nullptr);
    QVERIFY(hub.signIn()->background()->isVisible());
    QTRY_VERIFY(gone.isNull());
}

void AuthScreensTest::enterSubmitsOnlyFromTheSignInPassword() {
    Hub hub(*m_site);
    const int before = hub.accountRequests();

    SignUpScreen *signUp = hub.openSignUp();
    type(signUp->emailField(), QStringLiteral(" "));
    type(signUp->passwordField(), QStringLiteral("x"));
    pressEnter(signUp->emailField());
    pressEnter(signUp->passwordField());
    QVERIFY(!signUp->isBusy());
    QCOMPARE(signUp->emailField()->errorText(), QString());
    hub.signIn()->closeTopScreen();

    VerifyScreen *verify = hub.openVerify();
    type(verify->codeField(), QStringLiteral("123456"));
    pressEnter(verify->codeField());
    QVERIFY(!verify->isBusy());
    QCOMPARE(hub.bar->currentText(), QString());
    hub.signIn()->closeTopScreen();

    SignInScreen *screen = hub.signIn();
    type(screen->emailField(), QStringLiteral("me@example.com"));
    type(screen->passwordField(), QStringLiteral("secret1"));
    pressEnter(screen->emailField());
    QVERIFY(!screen->isBusy());
    QCOMPARE(screen->emailField()->errorText(), QString());
    QCOMPARE(hub.accountRequests(), before);

    pressEnter(screen->passwordField());
    QVERIFY(screen->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), badCredentials);
    QCOMPARE(hub.accountRequests(), before + 1);
}

void AuthScreensTest::busySignInStartsNothingMore() {
    Hub hub(*m_site);
    const QString email = uniqueEmail("busy");
    hub.createAccount(email, QStringLiteral("secret1"));
    const int before = hub.accountRequests();

    SignInScreen *screen = hub.signIn();
    type(screen->emailField(), email);
    type(screen->passwordField(), QStringLiteral("wrong-one"));
    screen->signInButton()->click();
    QVERIFY(screen->isBusy());
    // A second press and Enter while the first sign-in runs; even the valid password now.
    type(screen->passwordField(), QStringLiteral("secret1"));
    pressEnter(screen->passwordField());
    screen->submit();
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), badCredentials);
    QVERIFY(!hub.auth->isSignedIn());

    // One more round trip: a duplicate sent with the first would have reached the site by now.
    hub.bar->clear();
    pressEnter(screen->passwordField());
    QTRY_VERIFY_WITH_TIMEOUT(hub.auth->isSignedIn(), 20000);
    QCOMPARE(hub.accountRequests(), before + 2);
    QCOMPARE(hub.bar->currentText(), QStringLiteral("Signed in as ") + email);
    QCOMPARE(hub.bar->waitingTexts(), QStringList());
}

void AuthScreensTest::passwordVisibilityToggle() {
    Hub hub(*m_site);
    AuthTextField *password = hub.signIn()->passwordField();
    QToolButton *eye = password->visibilityToggle();
    QVERIFY(eye);
    QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(eye->text(), icons::visibility.text());
    eye->click();
    QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(eye->text(), icons::visibilityOff.text());
    eye->click();
    QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(eye->text(), icons::visibility.text());
}

void AuthScreensTest::registerVerifyRestartSignOutSignIn() {
    Hub hub(*m_site);
    const QString email = uniqueEmail("flow");
    const QString password = QStringLiteral(" pass 1 ");

    SignUpScreen *signUp = hub.openSignUp();
    type(signUp->emailField(), QStringLiteral("  ") + email.toUpper() + QStringLiteral(" "));
    type(signUp->passwordField(), password);
    signUp->signUpButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!signUp->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), registered);
    QTest::mouseClick(signUp->titleBar()->backButton(), Qt::LeftButton);
    hub.bar->clear();

    // Too short a code is turned away here; four letters go to the server.
    VerifyScreen *verify = hub.openVerify();
    const int before = hub.accountRequests();
    type(verify->codeField(), QStringLiteral("  ab1  "));
    verify->verifyButton()->click();
    QVERIFY(!verify->isBusy());
    QCOMPARE(hub.bar->currentText(), QStringLiteral("Enter the code from your email"));
    QCOMPARE(hub.accountRequests(), before);
    hub.bar->clear();

    type(verify->codeField(), QStringLiteral("abcd"));
    verify->verifyButton()->click();
    QVERIFY(verify->isBusy());
    QVERIFY(!verify->verifyButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!verify->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), QStringLiteral("Invalid verification code."));
    QCOMPARE(verify->codeField()->text(), QStringLiteral("abcd"));
    QVERIFY(verify->verifyButton()->isEnabled());
    QCOMPARE(hub.accountRequests(), before + 1);
    hub.bar->clear();

    // The right code, blanks around it: signed in, every screen above the sign-in form closed,
    // and the greeting outlives the sign-in screen the gate swaps out.
    QPointer<SignInScreen> signIn(hub.signIn());
    type(verify->codeField(), QStringLiteral(" ") + m_site->latestCodeFor(email) + QStringLiteral("\t"));
    verify->verifyButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(hub.auth->isSignedIn(), 20000);
    QCOMPARE(hub.bar->currentText(), QStringLiteral("Verified \u2014 welcome, ") + email);
    QCOMPARE(hub.gate->currentScreen()->objectName(), QStringLiteral("home"));
    QVERIFY(signIn.isNull() || signIn->openScreenCount() == 0);
    QTRY_VERIFY(signIn.isNull());
    QVERIFY(hub.bar->isVisible());

    // Restarted over the same stores: still signed in.
    {
        QuendraAuthService restarted(hub.graphql, hub.credentials, hub.preferences);
        awaitTask(restarted.initialize());
        QVERIFY(restarted.isSignedIn());
        QCOMPARE(restarted.accountEmail(), std::optional<QString>(email));
    }

    // Signed out, then in again through the sign-in screen: the password counts exactly as typed.
    awaitTask(hub.auth->signOut());
    hub.bar->clear();
    SignInScreen *screen = hub.signIn();
    QVERIFY(screen);
    type(screen->emailField(), QStringLiteral(" ") + email);
    type(screen->passwordField(), password.trimmed());
    screen->signInButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 20000);
    QCOMPARE(hub.bar->currentText(), badCredentials);
    hub.bar->clear();

    type(screen->passwordField(), password);
    pressEnter(screen->passwordField());
    QTRY_VERIFY_WITH_TIMEOUT(hub.auth->isSignedIn(), 20000);
    QCOMPARE(hub.bar->currentText(), QStringLiteral("Signed in as ") + email);
    QCOMPARE(hub.gate->currentScreen()->objectName(), QStringLiteral("home"));
}

void AuthScreensTest::verifyClosedWhileBusyStillSignsIn() {
    Hub hub(*m_site);
    const QString email = uniqueEmail("closed");
    QCOMPARE(awaitTask(hub.auth->signUpWithPassword(email, QStringLiteral("secret1"))), registered);

    VerifyScreen *verify = hub.openVerify();
    QPointer<VerifyScreen> gone(verify);
    type(verify->codeField(), m_site->latestCodeFor(email));
    verify->verifyButton()->click();
    QVERIFY(verify->isBusy());
    QTest::mouseClick(verify->titleBar()->backButton(), Qt::LeftButton);
    QCOMPARE(hub.signIn()->topScreen(), nullptr);

    QSignalSpy changed(hub.auth.get(), &QuendraAuthService::changed);
    QVERIFY(changed.wait(20000));
    QCoreApplication::processEvents();
    QVERIFY(hub.auth->isSignedIn());
    QCOMPARE(hub.gate->currentScreen()->objectName(), QStringLiteral("home"));
    // The closed screen says nothing about the late answer.
    QCOMPARE(hub.bar->currentText(), QString());
    QVERIFY(gone.isNull());
}

QTEST_MAIN(AuthScreensTest)
#include "tst_auth_screens.moc"
