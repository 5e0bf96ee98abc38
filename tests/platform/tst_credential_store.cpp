#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace quendra;
using quendra::test::awaitTask;

// Runs against the real Secret Service of the session (see scripts/with-desktop-session.sh).
// Each test files its entries under a service name of its own.
class CredentialStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keepsSecretsAcrossStoreObjects();
    void removingWhatIsNotThereSucceeds();
    void sessionMovesFromThePreferencesAndIsRestoredByASecondService();

private:
    static QString freshService() {
        return QStringLiteral("Quendra Core tests ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
};

void CredentialStoreTest::initTestCase() {
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("No session bus: run the tests through scripts/with-desktop-session.sh");
#endif
}

void CredentialStoreTest::keepsSecretsAcrossStoreObjects() {
    const QString service = freshService();
    const QString name = QStringLiteral("qd_hub_access_token");
    const QString secret = QStringLiteral("t\u00f6ken \u2713 with blanks ");
    {
        KeychainCredentialStore store(service);
        QCOMPARE(awaitTask(store.read(name)), std::nullopt);
        awaitTask(store.write(name, QStringLiteral("first")));
        awaitTask(store.write(name, secret));
    }
    KeychainCredentialStore again(service);
    QCOMPARE(awaitTask(again.read(name)), std::optional<QString>(secret));
    // Another service's entries are apart.
    QCOMPARE(awaitTask(KeychainCredentialStore(freshService()).read(name)), std::nullopt);

    awaitTask(again.remove(name));
    QCOMPARE(awaitTask(KeychainCredentialStore(service).read(name)), std::nullopt);
}

void CredentialStoreTest::removingWhatIsNotThereSucceeds() {
    KeychainCredentialStore store(freshService());
    awaitTask(store.remove(QStringLiteral("qd_hub_refresh_token")));
    QCOMPARE(awaitTask(store.read(QStringLiteral("qd_hub_refresh_token"))), std::nullopt);
}

void CredentialStoreTest::sessionMovesFromThePreferencesAndIsRestoredByASecondService() {
    QTemporaryDir dir;
    const QString preferencesFile = dir.filePath(QStringLiteral("preferences.ini"));
    const QString service = freshService();
    QuendraGraphql graphql(QUrl(QStringLiteral("http://127.0.0.1:9/api/core/graphql")));
    {
        auto preferences = std::make_shared<SettingsPreferences>(preferencesFile);
        preferences->setString(QuendraAuthService::accessTokenKey, QStringLiteral("old-access"));
        preferences->setString(QuendraAuthService::refreshTokenKey, QStringLiteral("old-refresh"));
        preferences->setString(QuendraAuthService::accountEmailKey, QStringLiteral("me@example.com"));
        QuendraAuthService auth(graphql, std::make_shared<KeychainCredentialStore>(service), preferences);
        awaitTask(auth.initialize());
        QVERIFY(auth.isSignedIn());
    }

    // The tokens now live in the secret store only.
    KeychainCredentialStore store(service);
    QCOMPARE(awaitTask(store.read(QuendraAuthService::accessTokenKey)), std::optional<QString>(QStringLiteral("old-access")));
    QCOMPARE(awaitTask(store.read(QuendraAuthService::refreshTokenKey)), std::optional<QString>(QStringLiteral("old-refresh")));
    QByteArray saved;
    {
        // Closed before the preferences are written again: Windows refuses to replace an open file.
        QFile file(preferencesFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        saved = file.readAll();
    }
    QVERIFY2(!saved.contains("old-access") && !saved.contains("old-refresh"), saved.constData());
    QVERIFY(saved.contains("me@example.com"));

    // A second service, as after a restart, comes back signed in from the secret store.
    QuendraAuthService restarted(graphql, std::make_shared<KeychainCredentialStore>(service),
                                 std::make_shared<SettingsPreferences>(preferencesFile));
    awaitTask(restarted.initialize());
    QVERIFY(restarted.isSignedIn());
    QCOMPARE(restarted.accountEmail(), std::optional<QString>(QStringLiteral("me@example.com")));

    awaitTask(restarted.signOut());
    QCOMPARE(awaitTask(store.read(QuendraAuthService::accessTokenKey)), std::nullopt);
    QCOMPARE(awaitTask(store.read(QuendraAuthService::refreshTokenKey)), std::nullopt);
}

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "tst_credential_store.moc"
