/*
 * Drives sign-up, code verification, session restore, sign-out and sign-in through a real auth
 * service against one vendor site that all tests share. Hub ties the service to its credential
 * store and settings file, and building a second Hub over the same names plays a restart. Tests
 * stay apart by taking a random credential service name, settings file and e-mail address each.
 * Verification and sign-in answer with an optional message, where nullopt means success.
 */
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/vendor_site.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace quendra;
using quendra::test::VendorSite;
using quendra::test::awaitTask;

namespace {

// The auth service as the hub builds it: the vendor site's account API, the session's Secret
// Service and preferences in a file, under names of this test's own.
struct Hub {
    // Blocks until initialize() has finished, so a stored session is already restored when the
    // constructor returns and isSignedIn() can be asked at once.
    Hub(const VendorSite &site, QString service, QString preferencesFile)
        : graphql(QUrl(site.url() + QStringLiteral("/api/core/graphql"))),
          credentials(std::make_shared<KeychainCredentialStore>(service)),
          auth(graphql, credentials, std::make_shared<SettingsPreferences>(preferencesFile)) {
        awaitTask(auth.initialize());
    }

    // Declaration order matters: auth is constructed from the two members above it, and members
    // are initialized in the order they are declared.
    QuendraGraphql graphql;
    std::shared_ptr<KeychainCredentialStore> credentials;
    QuendraAuthService auth;
};

QString uniqueEmail(const char *who) {
    return QStringLiteral("%1-%2@example.com").arg(QLatin1String(who), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

}  // namespace

// The account operations against the vendor site stand-in, whose GraphQL engine checks every
// document against the account schema.
class AccountSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registerVerifyRestartSignOutSignIn();
    void wrongPassword();
    void unverifiedAccount();
    void wrongCode();

private:
    std::unique_ptr<VendorSite> m_site;
    QTemporaryDir m_dir;

    Hub makeHub(const QString &service) {
        // The Hub is built directly in the caller's variable, so auth never moves away from the
        // graphql member it was constructed with.
        return Hub(*m_site, service, m_dir.filePath(service + QStringLiteral(".ini")));
    }
    static QString freshService() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
};

void AccountSessionTest::initTestCase() {
#ifndef Q_OS_WIN
    // The Secret Service is reached over the D-Bus session bus. A failure in initTestCase keeps Qt
    // Test from running the test functions.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("No session bus: run the tests through scripts/with-desktop-session.sh");
#endif
    m_site = std::make_unique<VendorSite>();
}

void AccountSessionTest::registerVerifyRestartSignOutSignIn() {
    const QString service = freshService();
    const QString email = uniqueEmail("fresh");
    // The blanks at both ends belong to the password; signing in with the trimmed form must fail
    // further down.
    const QString password = QStringLiteral(" correct horse ");
    QString accessToken;
    {
        Hub hub(*m_site, service, m_dir.filePath(service + QStringLiteral(".ini")));
        QSignalSpy changed(&hub.auth, &QuendraAuthService::changed);

        // Sent padded and in upper case, while every later lookup uses the plain lower-case
        // address.
        QCOMPARE(awaitTask(hub.auth.signUpWithPassword(QStringLiteral("  ") + email.toUpper() + QStringLiteral(" "), password)),
                 QStringLiteral("Check your email for a 6-digit verification code, then sign in."));
        QVERIFY(!hub.auth.isSignedIn());
        const QString code = m_site->latestCodeFor(email);
        QCOMPARE(code.size(), 6);

        // A code pasted with surrounding whitespace is accepted, and verifying signs the account
        // in without a separate sign-in.
        QCOMPARE(awaitTask(hub.auth.verifyAccount(QStringLiteral(" ") + code + QStringLiteral("\n"))), std::nullopt);
        QVERIFY(hub.auth.isSignedIn());
        QCOMPARE(hub.auth.accountEmail(), std::optional<QString>(email));
        // The spy has listened since before sign-up, so sign-up and verification together emit
        // exactly one signal.
        QCOMPARE(changed.size(), 1);

        accessToken = awaitTask(hub.credentials->read(QuendraAuthService::accessTokenKey)).value_or(QString());
        QVERIFY(!accessToken.isEmpty());
        QVERIFY(awaitTask(hub.credentials->read(QuendraAuthService::refreshTokenKey)).has_value());
    }

    // Restarted: the session comes back from the stores, and the tokens are in the secret store only.
    QFile preferences(m_dir.filePath(service + QStringLiteral(".ini")));
    // Opening fails if no settings file was written, so the token check below cannot pass on a
    // missing file.
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    QVERIFY(!preferences.readAll().contains(accessToken.toUtf8()));
    // The first Hub is gone by now; the same service name and file are all that link the two.
    Hub restarted(*m_site, service, preferences.fileName());
    QVERIFY(restarted.auth.isSignedIn());
    QCOMPARE(restarted.auth.accountEmail(), std::optional<QString>(email));

    awaitTask(restarted.auth.signOut());
    QVERIFY(!restarted.auth.isSignedIn());
    QCOMPARE(awaitTask(restarted.credentials->read(QuendraAuthService::accessTokenKey)), std::nullopt);
    QCOMPARE(awaitTask(restarted.credentials->read(QuendraAuthService::refreshTokenKey)), std::nullopt);

    // The password counts exactly as typed, blanks and all.
    QCOMPARE(awaitTask(restarted.auth.signInWithPassword(email, password.trimmed())),
             std::optional<QString>(QStringLiteral("Incorrect email or password.")));
    QCOMPARE(awaitTask(restarted.auth.signInWithPassword(QStringLiteral(" ") + email, password)), std::nullopt);
    QVERIFY(restarted.auth.isSignedIn());
    QCOMPARE(restarted.auth.accountEmail(), std::optional<QString>(email));
    const std::optional<QString> newToken = awaitTask(restarted.credentials->read(QuendraAuthService::accessTokenKey));
    // Signing in again must yield a new token, not the one dropped at sign-out.
    QVERIFY(newToken && !newToken->isEmpty() && *newToken != accessToken);
}

void AccountSessionTest::wrongPassword() {
    Hub hub = makeHub(freshService());
    const QString email = uniqueEmail("wrong");
    // This address was never registered, yet the message is the same as for a known account with a
    // wrong password.
    QCOMPARE(awaitTask(hub.auth.signInWithPassword(email, QStringLiteral("whatever"))),
             std::optional<QString>(QStringLiteral("Incorrect email or password.")));
    QVERIFY(!hub.auth.isSignedIn());
}

void AccountSessionTest::unverifiedAccount() {
    Hub hub = makeHub(freshService());
    const QString email = uniqueEmail("unverified");
    awaitTask(hub.auth.signUpWithPassword(email, QStringLiteral("secret1")));
    // The password is right here; the missing verification alone blocks the sign-in.
    QCOMPARE(awaitTask(hub.auth.signInWithPassword(email, QStringLiteral("secret1"))),
             std::optional<QString>(QStringLiteral(
                 "Please verify your email address first: enter the 6-digit code we sent you, or register again to get a new code.")));
    QVERIFY(!hub.auth.isSignedIn());
}

void AccountSessionTest::wrongCode() {
    Hub hub = makeHub(freshService());
    const QString email = uniqueEmail("code");
    awaitTask(hub.auth.signUpWithPassword(email, QStringLiteral("secret1")));
    const QString code = m_site->latestCodeFor(email);
    // Switches to 000001 if the site happened to issue 000000, so the code sent is wrong on every
    // run.
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    QCOMPARE(awaitTask(hub.auth.verifyAccount(wrong)),
             std::optional<QString>(QStringLiteral("Invalid verification code.")));
    QVERIFY(!hub.auth.isSignedIn());
}

QTEST_GUILESS_MAIN(AccountSessionTest)
#include "tst_account_session.moc"
