#include "platform/preferences.h"
#include "rizavur_adir_app.h"
#include "screens/auth_gate.h"
#include "widgets/message_bar.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/memory_credential_store.h"
#include "support/tiny_http_server.h"
#include "support/await_task.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace quendra;
using quendra::test::MemoryCredentialStore;
using quendra::test::TinyHttpServer;
using quendra::test::awaitTask;

namespace {

class FakeScreen : public QWidget {
public:
    explicit FakeScreen(QString kind) { setObjectName(std::move(kind)); }
};

// A gate over a real auth service whose account API is a scripted server; it counts the screens
// it had to build.
struct Fixture {
    explicit Fixture(bool storedSession, bool lockedStore = false) {
        if (lockedStore)
            credentials->failingReads.insert(QuendraAuthService::accessTokenKey);
        if (storedSession) {
            credentials->entries.insert(QuendraAuthService::accessTokenKey, QStringLiteral("A0"));
            preferences->setString(QuendraAuthService::accountEmailKey, QStringLiteral("me@example.com"));
        }
        server.setResponse(QStringLiteral("/api/core/graphql"), {200, "application/json",
                          R"({"data":{"login":{"accessToken":"A1","refreshToken":"R1","user":{"email":"me@example.com"}}}})"});
        awaitTask(auth.initialize());
        gate = std::make_unique<AuthGate>(
            auth, [this] { ++signInBuilt; return new FakeScreen(QStringLiteral("signIn")); },
            [this] { ++homeBuilt; return new FakeScreen(QStringLiteral("home")); });
    }

    QString showing() const {
        const AuthGate *shown = gate ? gate.get() : appGate;
        return shown->currentScreen() ? shown->currentScreen()->objectName() : QString();
    }
    void signIn() {
        QCOMPARE(awaitTask(auth.signInWithPassword(QStringLiteral("me@example.com"), QStringLiteral("secret"))), std::nullopt);
    }
    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QTemporaryDir dir;
    TinyHttpServer server;
    QuendraGraphql graphql{QUrl(server.url() + QStringLiteral("/api/core/graphql"))};
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<SettingsPreferences> preferences =
        std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("preferences.ini")));
    QuendraAuthService auth{graphql, credentials, preferences};
    int signInBuilt = 0;
    int homeBuilt = 0;
    std::unique_ptr<AuthGate> gate;
    AuthGate *appGate = nullptr;  // the gate once an app holds it
};

}  // namespace

class AuthGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoredSessionShowsTheHomeScreenAtOnce();
    void signOutDiscardsTheHomeScreen();
    void notificationKeepingTheFlagKeepsTheScreen();
    void signingInBuildsAFreshHomeScreen();
    void storedSessionProblemsReachTheMessageBar();
};

void AuthGateTest::restoredSessionShowsTheHomeScreenAtOnce() {
    Fixture f(true);
    QCOMPARE(f.showing(), QStringLiteral("home"));
    QCOMPARE(f.signInBuilt, 0);

    Fixture signedOut(false);
    QCOMPARE(signedOut.showing(), QStringLiteral("signIn"));
    QCOMPARE(signedOut.homeBuilt, 0);
}

void AuthGateTest::signOutDiscardsTheHomeScreen() {
    Fixture f(true);
    QPointer<QWidget> home = f.gate->currentScreen();
    awaitTask(f.auth.signOut());
    QCOMPARE(f.showing(), QStringLiteral("signIn"));
    QVERIFY(home.isNull() || !home->isVisible());
    f.runDeferredDeletes();
    QVERIFY(home.isNull());
}

void AuthGateTest::notificationKeepingTheFlagKeepsTheScreen() {
    Fixture f(true);
    QPointer<QWidget> home = f.gate->currentScreen();
    // A new session while signed in notifies, and the home screen stays with its state.
    f.signIn();
    Q_EMIT f.auth.changed();
    f.runDeferredDeletes();
    QCOMPARE(f.gate->currentScreen(), home.data());
    QVERIFY(!home.isNull());
    QCOMPARE(f.homeBuilt, 1);

    // A failed sign-in while signed out does not rebuild the sign-in screen either.
    awaitTask(f.auth.signOut());
    QPointer<QWidget> signIn = f.gate->currentScreen();
    f.server.setResponse(QStringLiteral("/api/core/graphql"), {200, "application/json", R"({"data":{"login":null}})"});
    QVERIFY(awaitTask(f.auth.signInWithPassword(QStringLiteral("me@example.com"), QStringLiteral("x"))));
    Q_EMIT f.auth.changed();
    QCOMPARE(f.gate->currentScreen(), signIn.data());
    QCOMPARE(f.signInBuilt, 1);
}

void AuthGateTest::signingInBuildsAFreshHomeScreen() {
    Fixture f(false);
    f.signIn();
    QCOMPARE(f.showing(), QStringLiteral("home"));
    QPointer<QWidget> first = f.gate->currentScreen();
    awaitTask(f.auth.signOut());
    f.signIn();
    f.runDeferredDeletes();
    QVERIFY(first.isNull());
    QCOMPARE(f.showing(), QStringLiteral("home"));
    QCOMPARE(f.homeBuilt, 2);
}

// A store that cannot be read at start, and later one that cannot remove the session, are told
// in the window's message bar, the first one even though it happened before the window existed.
void AuthGateTest::storedSessionProblemsReachTheMessageBar() {
    Fixture f(true, true);
    QCOMPARE(f.showing(), QStringLiteral("signIn"));
    f.appGate = f.gate.release();
    RizavurAdirApp app(f.appGate);
    QCOMPARE(app.messageBar()->currentText(), QStringLiteral("Your saved sign-in could not be read: locked"));

    f.credentials->failingReads.clear();
    f.signIn();
    QCOMPARE(f.showing(), QStringLiteral("home"));
    f.credentials->failingRemoves.insert(QuendraAuthService::accessTokenKey);
    awaitTask(f.auth.signOut());
    QCOMPARE(f.showing(), QStringLiteral("signIn"));
    QCOMPARE(app.messageBar()->waitingTexts(),
             QStringList{QStringLiteral("Your saved sign-in could not be removed: locked. It will be removed the next time "
                                        "Quendra Core starts.")});
}

QTEST_MAIN(AuthGateTest)
#include "tst_auth_gate.moc"
