/*
 * Runs the account service against a scripted HTTP server, an in-memory credential store and a
 * real preferences file, and checks what every operation leaves behind in them. A typical test
 * builds a fresh Fixture, seeds the stores or scripts one answer, runs initialize() and then an
 * operation through awaitTask(), and compares the returned text, the session state and both
 * stores. Refusals and store failures come back as a text, while calling an operation too early or
 * without an endpoint throws StateError. The number of changed signals is part of the contract:
 * initialize() emits one, so the counts below start from 1.
 */
#include "core/errors.h"
#include "models/json.h"
#include "platform/preferences.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/memory_credential_store.h"
#include "support/tiny_http_server.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace quendra;
using quendra::test::MemoryCredentialStore;
using quendra::test::TinyHttpServer;
using quendra::test::awaitTask;

namespace {

// The tests seed and read both stores under these names behind the service's back, so they must
// match the names the service uses. Tokens belong in the credential store and may only be left
// over in the preferences; the address is kept in the preferences.
const QString accessKey = QStringLiteral("qd_hub_access_token");
const QString refreshKey = QStringLiteral("qd_hub_refresh_token");
const QString emailKey = QStringLiteral("qd_hub_account_email");

// The service over a scripted account API, an in-memory credential store and real preferences.
struct Fixture {
    // Without an endpoint the scripted server answers.
    explicit Fixture(std::optional<QUrl> endpoint = std::nullopt)
        : graphql(endpoint ? *endpoint : QUrl(server.url() + QStringLiteral("/api/core/graphql"))) {}

    // Members are constructed in this order and destroyed in reverse. The server must come before
    // graphql, whose initializer reads server.url(), the directory before the preferences file
    // inside it, and all of them before auth.
    QTemporaryDir dir;
    TinyHttpServer server;
    QuendraGraphql graphql;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<SettingsPreferences> preferences =
        std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("preferences.ini")));
    QuendraAuthService auth{graphql, credentials, preferences};
    // Attached before any test can call initialize(), so the signal of the first start is counted
    // too.
    QSignalSpy changed{&auth, &QuendraAuthService::changed};

    // Scripts the answer for the one path the service posts to. A later call replaces it, so set
    // it right before the operation it is meant for.
    void answer(int status, const QByteArray &body) { server.setResponse(QStringLiteral("/api/core/graphql"), {status, "application/json", body}); }

    // The request the service sent, as a JSON object; its texts.
    Json sentBody() const { return json::parseObject(QString::fromUtf8(server.received().constLast().body)); }
    // Reads the last request, so at least one must have reached the server. A variable that is not
    // a string is kept under its name as an invalid QVariant; its toString() is then empty and
    // fails the comparison with the expected text.
    QVariantMap sentVariables() const {
        const Json body = sentBody();
        QVariantMap variables;
        for (const auto &[name, value] : body.at("variables").items())
            variables.insert(QString::fromStdString(name), value.is_string() ? QVariant(json::toText(value)) : QVariant());
        return variables;
    }
    // A body without a query gives an empty text, which fails the startsWith() checks of the
    // callers.
    QString sentDocument() const { return json::optionalString(sentBody(), "query").value_or(QString()); }

    // Needs an initialized service. The scripted answer has no address, so the session takes the
    // one passed here, and its tokens A0 and R0 differ from the A1 and R1 of the other answers,
    // which shows whose tokens a store holds.
    void signIn(const QString &email) {
        answer(200, R"({"data":{"login":{"accessToken":"A0","refreshToken":"R0","user":{"email":null}}}})");
        QCOMPARE(awaitTask(auth.signInWithPassword(email, QStringLiteral("secret"))), std::nullopt);
    }
};

// Absent when the text is null, so table columns can say "nothing".
std::optional<QString> optional(const QString &text) {
    // Tests for null and not for empty, so an empty text in a column remains a value to compare
    // with.
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

// Obtains the reader's own error text for a body, so a row can expect it without repeating the
// wording. Use it only with text that does not parse: otherwise the result is null, which signIn()
// takes for success.
QString notJsonText(const QString &body) {
    try {
        json::parse(body);
    } catch (const Error &error) {
        return error.text();
    }
    return {};
}

// The address differs from the one the tests type in, so a comparison shows which of the two the
// service kept.
const QByteArray loginAnswer = R"({"data":{"login":{"accessToken":"A1","refreshToken":"R1","user":{"email":"server@example.com"}}}})";

}  // namespace

// Qt Test runs a slot once for each row that the slot with the same name and the suffix _data
// adds. Every run builds its own Fixture, so rows share no state.
class QuendraAuthServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initializeRestoresTheStoredSession_data();
    void initializeRestoresTheStoredSession();
    void initializeRunsOnce();
    void accountOperationsNeedAReadyService();
    void signIn_data();
    void signIn();
    void verify_data();
    void verify();
    void signUp_data();
    void signUp();
    void failingStoreWriteEndsTheOperationWithItsText_data();
    void failingStoreWriteEndsTheOperationWithItsText();
    void unreadableStoreStartsSignedOut();
    void failedRemovalSignsOutAndIsRetriedAtTheNextStart();
    void signOutRemovesEveryName_data();
    void signOutRemovesEveryName();
};

// A null text means that the name is not written to that store at all, which is how a row tells an
// absent token from a stored one.
void QuendraAuthServiceTest::initializeRestoresTheStoredSession_data() {
    QTest::addColumn<QString>("storedAccess");
    QTest::addColumn<QString>("storedRefresh");
    QTest::addColumn<QString>("preferenceAccess");
    QTest::addColumn<QString>("preferenceRefresh");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("signedIn");

    const QString none;
    QTest::newRow("nothing stored") << none << none << none << none << none << false;
    QTest::newRow("tokens in the credential store")
        << QStringLiteral("A") << QStringLiteral("R") << none << none << QStringLiteral("me@example.com") << true;
    QTest::newRow("tokens left in the preferences")
        << none << none << QStringLiteral("A") << QStringLiteral("R") << QStringLiteral("me@example.com") << true;
    // The tokens are split between the stores: A is already protected and R is still in clear
    // text. R has to be moved even though the access token was found where it belongs.
    QTest::newRow("only a refresh token left in the preferences")
        << QStringLiteral("A") << none << none << QStringLiteral("R") << QStringLiteral("me@example.com") << true;
    QTest::newRow("tokens in both stores: the protected ones win, the clear-text copies go")
        << QStringLiteral("A") << QStringLiteral("R") << QStringLiteral("old-A") << QStringLiteral("old-R")
        << QStringLiteral("me@example.com") << true;
    // Signed out does not mean removed here: the test still expects the entry in the credential
    // store, and in the next row expects it to be moved there from the preferences.
    QTest::newRow("an empty stored token is signed out") << QStringLiteral("") << none << none << none << none << false;
    QTest::newRow("an empty token left in the preferences is signed out")
        << none << none << QStringLiteral("") << none << none << false;
}

void QuendraAuthServiceTest::initializeRestoresTheStoredSession() {
    QFETCH(QString, storedAccess);
    QFETCH(QString, storedRefresh);
    QFETCH(QString, preferenceAccess);
    QFETCH(QString, preferenceRefresh);
    QFETCH(QString, email);
    QFETCH(bool, signedIn);

    Fixture f;
    if (!storedAccess.isNull())
        f.credentials->entries.insert(accessKey, storedAccess);
    if (!storedRefresh.isNull())
        f.credentials->entries.insert(refreshKey, storedRefresh);
    if (!preferenceAccess.isNull())
        f.preferences->setString(accessKey, preferenceAccess);
    if (!preferenceRefresh.isNull())
        f.preferences->setString(refreshKey, preferenceRefresh);
    if (!email.isNull())
        f.preferences->setString(emailKey, email);

    // Both stores are already filled, but constructing the service restores nothing; that is left
    // to initialize().
    QVERIFY(!f.auth.isSignedIn());
    awaitTask(f.auth.initialize());

    QCOMPARE(f.auth.isSignedIn(), signedIn);
    QCOMPARE(f.auth.accountEmail(), optional(email));
    // One signal in every row, also when there was no session to restore.
    QCOMPARE(f.changed.size(), 1);
    // Tokens end up in the credential store only.
    const QString access = storedAccess.isNull() ? preferenceAccess : storedAccess;
    // Each token is chosen on its own, with the credential store first. In the split row access is
    // A from the store and refresh is R from the preferences; in the row with both stores filled,
    // A and R win over old-A and old-R.
    const QString refresh = storedRefresh.isNull() ? preferenceRefresh : storedRefresh;
    // A missing name and an empty token compare equal through value(), because a null QString
    // equals an empty one. Only contains() tells them apart.
    QCOMPARE(f.credentials->entries.contains(accessKey), !access.isNull());
    QCOMPARE(f.credentials->entries.value(accessKey), access);
    QCOMPARE(f.credentials->entries.value(refreshKey), refresh);
    QCOMPARE(f.preferences->stringValue(accessKey), std::nullopt);
    QCOMPARE(f.preferences->stringValue(refreshKey), std::nullopt);
    // The refresh token is asked of the store only when a copy in clear text is left to move or
    // drop: each read may be a process of its own, at every start.
    QCOMPARE(f.credentials->reads.contains(refreshKey), !preferenceRefresh.isNull());
    // The access token is looked up in every row, even when the store holds nothing.
    QVERIFY(f.credentials->reads.contains(accessKey));
}

// A second initialize() must do nothing: it reads no new session and emits no second signal.
void QuendraAuthServiceTest::initializeRunsOnce() {
    Fixture f;
    awaitTask(f.auth.initialize());
    QVERIFY(!f.auth.isSignedIn());

    // A session stored by someone else after the first run is not picked up.
    f.credentials->entries.insert(accessKey, QStringLiteral("A"));
    f.preferences->setString(emailKey, QStringLiteral("me@example.com"));
    awaitTask(f.auth.initialize());
    QVERIFY(!f.auth.isSignedIn());
    QCOMPARE(f.auth.accountEmail(), std::nullopt);
    QCOMPARE(f.changed.size(), 1);
}

// Pins the two states in which an account operation throws instead of returning a text: before
// initialize(), and after it when no endpoint is set.
void QuendraAuthServiceTest::accountOperationsNeedAReadyService() {
    // Takes the whole call as a closure, so the error is caught whether it is thrown by the call
    // itself or while the task is awaited.
    const auto expectStateError = [](auto &&run, const QString &expected) {
        try {
            run();
            QFAIL("no state error");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), expected);
        }
    };
    const QString notInitialized = QStringLiteral("QuendraAuthService is not initialized.");
    const QString notConfigured = QStringLiteral("Rizavuradir API is not configured on this build.");
    const QString email = QStringLiteral("me@example.com"), password = QStringLiteral("secret");

    Fixture f;
    expectStateError([&] { awaitTask(f.auth.signInWithPassword(email, password)); }, notInitialized);
    expectStateError([&] { awaitTask(f.auth.signUpWithPassword(email, password)); }, notInitialized);
    expectStateError([&] { awaitTask(f.auth.verifyAccount(QStringLiteral("123456"))); }, notInitialized);
    // The state is checked before anything is sent, so the server must not have seen a request.
    QVERIFY(f.server.received().isEmpty());

    // An empty URL is still a value for the optional, so the fixture passes it on instead of the
    // server's address. The braces matter: with QUrl() this line would declare a function.
    Fixture unconfigured(QUrl{});
    awaitTask(unconfigured.auth.initialize());
    expectStateError([&] { awaitTask(unconfigured.auth.signInWithPassword(email, password)); }, notConfigured);
    expectStateError([&] { awaitTask(unconfigured.auth.signUpWithPassword(email, password)); }, notConfigured);
    expectStateError([&] { awaitTask(unconfigured.auth.verifyAccount(QStringLiteral("123456"))); }, notConfigured);
    // The one signal is from initialize(), which works without an endpoint; the three refused
    // calls add none.
    QCOMPARE(unconfigured.changed.size(), 1);
}

// Every failing row must come back as the returned text and not as an exception, wherever the
// answer goes wrong: its status, its JSON, its errors or the members of login.
void QuendraAuthServiceTest::signIn_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");  // null: success
    QTest::addColumn<QString>("email");   // the session's address on success

    const QString success;
    QTest::newRow("the server's address") << 200 << loginAnswer << success << QStringLiteral("server@example.com");
    QTest::newRow("no address from the server: the typed one, trimmed")
        << 200 << QByteArray(R"({"data":{"login":{"accessToken":"A1","refreshToken":"R1","user":{"email":null}}}})")
        << success << QStringLiteral("Typed@Example.com");
    // A login that is null or missing gets the general text. One of the wrong type, as in the
    // "login not an object" row, gets the reader's message about that member instead.
    QTest::newRow("login null") << 200 << QByteArray(R"({"data":{"login":null}})") << QStringLiteral("Sign-in failed.")
                                << QString();
    QTest::newRow("login missing") << 200 << QByteArray(R"({"data":{}})") << QStringLiteral("Sign-in failed.") << QString();
    // The access token in this answer is good, yet signIn() expects neither token in the store: a
    // partly valid answer must leave nothing behind.
    QTest::newRow("no refresh token")
        << 200 << QByteArray(R"({"data":{"login":{"accessToken":"A1","user":{"email":"server@example.com"}}}})")
        << QStringLiteral("Member \"refreshToken\" must be a string.") << QString();
    QTest::newRow("a number for the refresh token")
        << 200
        << QByteArray(R"({"data":{"login":{"accessToken":"A1","refreshToken":7,"user":{"email":"server@example.com"}}}})")
        << QStringLiteral("Member \"refreshToken\" must be a string.") << QString();
    QTest::newRow("no user") << 200 << QByteArray(R"({"data":{"login":{"accessToken":"A1","refreshToken":"R1"}}})")
                             << QStringLiteral("Member \"user\" must be an object.") << QString();
    QTest::newRow("login not an object") << 200 << QByteArray(R"({"data":{"login":"yes"}})")
                                         << QStringLiteral("Member \"login\" must be an object.") << QString();
    // The server's message takes precedence over the general "Sign-in failed." that the null login
    // alone would give.
    QTest::newRow("a GraphQL error")
        << 200 << QByteArray(R"({"errors":[{"message":"Incorrect email or password."}],"data":{"login":null}})")
        << QStringLiteral("Incorrect email or password.") << QString();
    QTest::newRow("a failed status") << 429 << QByteArray(R"({"error":"Slow down."})") << QStringLiteral("Slow down.")
                                     << QString();
    // The parse error is the result even with status 502, because a body that cannot be read as
    // JSON is reported before its status is judged.
    QTest::newRow("a body that is not JSON")
        << 502 << QByteArray("<html>Bad gateway</html>") << notJsonText(QStringLiteral("<html>Bad gateway</html>"))
        << QString();
}

// Types an address and a password that both have blanks around them, so the request shows which of
// the two was trimmed.
void QuendraAuthServiceTest::signIn() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QString, email);

    Fixture f;
    awaitTask(f.auth.initialize());
    f.answer(status, body);
    const std::optional<QString> answer =
        awaitTask(f.auth.signInWithPassword(QStringLiteral("  Typed@Example.com \n"), QStringLiteral("  pass word ")));

    QCOMPARE(answer, optional(result));
    const bool succeeded = result.isNull();
    QCOMPARE(f.auth.isSignedIn(), succeeded);
    // One signal from initialize(), and a second only when a session came into being.
    QCOMPARE(f.changed.size(), succeeded ? 2 : 1);
    QCOMPARE(f.auth.accountEmail(), succeeded ? optional(email) : std::nullopt);
    // A missing name reads as a null text, so the failing rows compare with an empty store.
    QCOMPARE(f.credentials->entries.value(accessKey), succeeded ? QStringLiteral("A1") : QString());
    QCOMPARE(f.credentials->entries.value(refreshKey), succeeded ? QStringLiteral("R1") : QString());
    QCOMPARE(f.preferences->stringValue(emailKey), succeeded ? optional(email) : std::nullopt);

    // The address is trimmed, the password goes exactly as typed.
    QVERIFY(f.sentDocument().trimmed().startsWith(QStringLiteral("mutation Login(")));
    // This holds in the failing rows too, since the request went out before its answer was judged.
    QCOMPARE(f.sentVariables().value(QStringLiteral("email")).toString(), QStringLiteral("Typed@Example.com"));
    QCOMPARE(f.sentVariables().value(QStringLiteral("password")).toString(), QStringLiteral("  pass word "));
}

// The address comes from the server if it sends one, otherwise from the current session. Unlike
// signIn(), verification has no typed address to fall back to. Failing rows must leave signedInAs
// null, because verify() expects an empty credential store after a failure.
void QuendraAuthServiceTest::verify_data() {
    QTest::addColumn<QString>("signedInAs");  // null: nobody signed in before
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("email");

    const QString nobody, success;
    QTest::newRow("the server's address")
        << nobody << QByteArray(R"({"data":{"verifyAccount":{"accessToken":"A1","refreshToken":"R1","user":{"email":"new@example.com"}}}})")
        << success << QStringLiteral("new@example.com");
    QTest::newRow("no address, nobody signed in: the empty text")
        << nobody << QByteArray(R"({"data":{"verifyAccount":{"accessToken":"A1","refreshToken":"R1","user":{"email":null}}}})")
        << success << QStringLiteral("");
    // The user object has no email member at all, which must count the same as a null one.
    QTest::newRow("no address: the current one")
        << QStringLiteral("old@example.com")
        << QByteArray(R"({"data":{"verifyAccount":{"accessToken":"A1","refreshToken":"R1","user":{}}}})") << success
        << QStringLiteral("old@example.com");
    QTest::newRow("verifyAccount null") << nobody << QByteArray(R"({"data":{"verifyAccount":null}})")
                                        << QStringLiteral("Verification failed.") << QString();
    QTest::newRow("a GraphQL error") << nobody << QByteArray(R"({"errors":[{"message":"Invalid verification code."}]})")
                                     << QStringLiteral("Invalid verification code.") << QString();
}

void QuendraAuthServiceTest::verify() {
    QFETCH(QString, signedInAs);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QString, email);

    Fixture f;
    awaitTask(f.auth.initialize());
    if (!signedInAs.isNull())
        f.signIn(signedInAs);
    // Taken after the optional sign-in, which emits a signal of its own: the count is 1 after
    // initialize() alone and 2 with a sign-in.
    const qsizetype notifiedBefore = f.changed.size();

    // Has to follow f.signIn(), which scripts its own answer for the same path.
    f.answer(200, body);
    QCOMPARE(awaitTask(f.auth.verifyAccount(QStringLiteral(" 123456\t"))), optional(result));
    QCOMPARE(f.sentVariables().value(QStringLiteral("code")).toString(), QStringLiteral("123456"));
    QVERIFY(f.sentDocument().trimmed().startsWith(QStringLiteral("mutation Verify(")));

    if (result.isNull()) {
        QVERIFY(f.auth.isSignedIn());
        QCOMPARE(f.auth.accountEmail(), optional(email));
        QCOMPARE(f.preferences->stringValue(emailKey), optional(email));
        // In the row that signs in first, these replace the A0 and R0 of that session.
        QCOMPARE(f.credentials->entries.value(accessKey), QStringLiteral("A1"));
        QCOMPARE(f.credentials->entries.value(refreshKey), QStringLiteral("R1"));
        QCOMPARE(f.changed.size(), notifiedBefore + 1);
    } else {
        QVERIFY(!f.auth.isSignedIn());
        QVERIFY(f.credentials->entries.isEmpty());
        QCOMPARE(f.changed.size(), notifiedBefore);
    }
}

// There is no null for success here: a registration that worked also returns a text, the one
// telling the user to check the mail.
void QuendraAuthServiceTest::signUp_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");

    const QString checkMail = QStringLiteral("Check your email for a 6-digit verification code, then sign in.");
    QTest::newRow("registered")
        << 200 << QByteArray(R"({"data":{"register":{"success":true,"needsVerification":true,"message":"Sent"}}})") << checkMail;
    // Neither the two flags nor the message in the register object change the result; the user
    // sees the same text as in the row above.
    QTest::newRow("success false still counts")
        << 200 << QByteArray(R"({"data":{"register":{"success":false,"needsVerification":false,"message":"No"}}})")
        << checkMail;
    QTest::newRow("a GraphQL error")
        << 200 << QByteArray(R"({"errors":[{"message":"Password must be at least 6 characters."}],"data":null})")
        << QStringLiteral("Password must be at least 6 characters.");
    // The body carries no error text, so the message is built from the status alone.
    QTest::newRow("a failed status") << 500 << QByteArray(R"({})") << QStringLiteral("Request failed (500)");
}

void QuendraAuthServiceTest::signUp() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);

    Fixture f;
    awaitTask(f.auth.initialize());
    f.answer(status, body);
    // Compared without optional(), because sign-up has a text to show in every case.
    QCOMPARE(awaitTask(f.auth.signUpWithPassword(QStringLiteral(" new@example.com "), QStringLiteral(" pw "))), result);

    QVERIFY(f.sentDocument().trimmed().startsWith(QStringLiteral("mutation Register(")));
    QCOMPARE(f.sentVariables().value(QStringLiteral("email")).toString(), QStringLiteral("new@example.com"));
    QCOMPARE(f.sentVariables().value(QStringLiteral("password")).toString(), QStringLiteral(" pw "));
    // A registration creates no session.
    QVERIFY(!f.auth.isSignedIn());
    QVERIFY(f.credentials->entries.isEmpty());
    QCOMPARE(f.preferences->stringValue(emailKey), std::nullopt);
    QCOMPARE(f.changed.size(), 1);
}

// One row for each token. If they are written one after the other, one of the rows fails at the
// second write, when the first token is already in the store.
void QuendraAuthServiceTest::failingStoreWriteEndsTheOperationWithItsText_data() {
    QTest::addColumn<QString>("failing");
    QTest::newRow("the access token cannot be saved") << accessKey;
    QTest::newRow("the refresh token cannot be saved") << refreshKey;
}

void QuendraAuthServiceTest::failingStoreWriteEndsTheOperationWithItsText() {
    QFETCH(QString, failing);
    Fixture f;
    awaitTask(f.auth.initialize());
    // Set after initialize(), so only the sign-in meets the failing write.
    f.credentials->failingWrites.insert(failing);
    f.answer(200, loginAnswer);

    // The server accepted the sign-in, but the store's failure ends it with a returned text, just
    // like a refused password.
    QCOMPARE(awaitTask(f.auth.signInWithPassword(QStringLiteral("me@example.com"), QStringLiteral("secret"))),
             optional(QStringLiteral("The secure credential store could not save a secret: locked")));
    // Nothing half-written, nobody signed in, nobody told of a session.
    QVERIFY(f.credentials->entries.isEmpty());
    QCOMPARE(f.preferences->stringValue(emailKey), std::nullopt);
    QVERIFY(!f.auth.isSignedIn());
    QCOMPARE(f.changed.size(), 1);

    // Once the store works again, signing in works.
    f.credentials->failingWrites.clear();
    // The helper's answer brings A0 and R0, so the R0 found below was written by this second
    // attempt.
    f.signIn(QStringLiteral("me@example.com"));
    QVERIFY(f.auth.isSignedIn());
    QCOMPARE(f.credentials->entries.value(refreshKey), QStringLiteral("R0"));
}

// A store that cannot be read at start (no Secret Service, a locked keyring, a failing
// Credential Manager) leaves the hub signed out with the reason, and never moves tokens into the
// clear or out of it.
void QuendraAuthServiceTest::unreadableStoreStartsSignedOut() {
    Fixture f;
    f.credentials->entries.insert(accessKey, QStringLiteral("A0"));
    // The token is there but cannot be read, which the service must not mistake for a store
    // without a token.
    f.credentials->failingReads.insert(accessKey);
    f.preferences->setString(emailKey, QStringLiteral("me@example.com"));

    awaitTask(f.auth.initialize());

    // The start counts as complete despite the failed read.
    QVERIFY(f.auth.isInitialized());
    QVERIFY(!f.auth.isSignedIn());
    QCOMPARE(f.changed.size(), 1);
    // Taking the notice also clears it, so the reason is handed out once.
    QCOMPARE(f.auth.takeStartUpNotice(), optional(QStringLiteral("Your saved sign-in could not be read: locked")));
    QCOMPARE(f.auth.takeStartUpNotice(), std::nullopt);
    // The entry survives, so a later start can still find it once the store can be read.
    QCOMPARE(f.credentials->entries.value(accessKey), QStringLiteral("A0"));
    QCOMPARE(f.preferences->stringValue(accessKey), std::nullopt);
}

// A token that cannot be removed must not bring its session back. Three more services over the
// same stores stand for later starts: one while the removal still fails, one once it works, and
// one after a new sign-in.
void QuendraAuthServiceTest::failedRemovalSignsOutAndIsRetriedAtTheNextStart() {
    Fixture f;
    awaitTask(f.auth.initialize());
    f.signIn(QStringLiteral("me@example.com"));
    // Set after the sign-in, so there is an access token whose removal can fail.
    f.credentials->failingRemoves.insert(accessKey);
    QStringList notices;
    // A running service reports through this signal, while what goes wrong during initialize() is
    // fetched with takeStartUpNotice().
    QObject::connect(&f.auth, &QuendraAuthService::notice, &f.auth, [&](const QString &text) { notices << text; });
    const qsizetype notifiedBefore = f.changed.size();

    awaitTask(f.auth.signOut());

    // Memory and screen say signed out, and so does the notice.
    QVERIFY(!f.auth.isSignedIn());
    QCOMPARE(f.auth.accountEmail(), std::nullopt);
    QCOMPARE(f.changed.size(), notifiedBefore + 1);
    QCOMPARE(notices, QStringList{QStringLiteral("Your saved sign-in could not be removed: locked. It will be removed "
                                                 "the next time Quendra Core starts.")});
    // The token that a start would normally restore is still in the store, which is what makes the
    // next steps meaningful.
    QVERIFY(f.credentials->entries.contains(accessKey));

    // The next start never restores that session, and removes it once the store lets it.
    {
        QuendraAuthService restarted{f.graphql, f.credentials, f.preferences};
        awaitTask(restarted.initialize());
        QVERIFY(!restarted.isSignedIn());
        // The retry failed again and is reported again, while the token stays for the start after
        // this one.
        QVERIFY(restarted.takeStartUpNotice().has_value());
        QVERIFY(f.credentials->entries.contains(accessKey));
    }
    f.credentials->failingRemoves.clear();
    QuendraAuthService restarted{f.graphql, f.credentials, f.preferences};
    awaitTask(restarted.initialize());
    QVERIFY(!restarted.isSignedIn());
    QCOMPARE(restarted.takeStartUpNotice(), std::nullopt);
    QVERIFY(f.credentials->entries.isEmpty());
    // The mark is removed altogether and not set to false. It belongs to the old session, and the
    // sign-in below has to survive the next start.
    QCOMPARE(f.preferences->boolValue(QuendraAuthService::signOutPendingKey), std::nullopt);

    // A sign-in after all this is restored as usual.
    awaitTask(restarted.signInWithPassword(QStringLiteral("me@example.com"), QStringLiteral("secret")));
    // The sign-in above was answered by the script that f.signIn() set, so this start finds A0 and
    // R0 in the store.
    QuendraAuthService again{f.graphql, f.credentials, f.preferences};
    awaitTask(again.initialize());
    QVERIFY(again.isSignedIn());
}

void QuendraAuthServiceTest::signOutRemovesEveryName_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed in") << true;
    // Signing out without a session still has to clear both stores and emit its signal.
    QTest::newRow("nobody signed in") << false;
}

void QuendraAuthServiceTest::signOutRemovesEveryName() {
    QFETCH(bool, signedIn);

    Fixture f;
    awaitTask(f.auth.initialize());
    if (signedIn)
        f.signIn(QStringLiteral("me@example.com"));
    // Leftovers of an older version under every name, in both stores.
    f.credentials->entries.insert(refreshKey, QStringLiteral("R0"));
    // Written after initialize(), which would otherwise have taken the tokens out of the
    // preferences itself.
    f.preferences->setString(accessKey, QStringLiteral("old access"));
    f.preferences->setString(refreshKey, QStringLiteral("old refresh"));
    f.preferences->setString(emailKey, QStringLiteral("me@example.com"));
    const qsizetype notifiedBefore = f.changed.size();

    awaitTask(f.auth.signOut());

    QVERIFY(!f.auth.isSignedIn());
    QCOMPARE(f.auth.accountEmail(), std::nullopt);
    // In the row without a sign-in the service never loaded the refresh token put here, so
    // sign-out must remove by name and not by what it remembers.
    QVERIFY(f.credentials->entries.isEmpty());
    for (const QString &key : {accessKey, refreshKey, emailKey})
        QCOMPARE(f.preferences->stringValue(key), std::nullopt);
    QCOMPARE(f.changed.size(), notifiedBefore + 1);
    // Signing out sends nothing to the server: the one request is the login of f.signIn().
    QVERIFY(f.server.received().size() == (signedIn ? 1 : 0));
}

// Supplies main() with a QCoreApplication, which gives the network code an event loop without
// needing a display.
QTEST_GUILESS_MAIN(QuendraAuthServiceTest)
#include "tst_quendra_auth_service.moc"
