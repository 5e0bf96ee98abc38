#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/await_task.h"
#include "support/test_files.h"

#ifndef Q_OS_WIN
#include "platform/keyring_helper_protocol.h"
#include "platform/keyring_helper_store_linux.h"

#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <unistd.h>
#endif

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using namespace quendra;
using quendra::test::awaitTask;

using StoreMaker = std::function<std::shared_ptr<CredentialStore>(const QString &service)>;
Q_DECLARE_METATYPE(StoreMaker)

namespace {

// The two ways the hub reaches the store: from its own process, and (on Linux) through the
// keyring program in a process of its own.
QList<std::pair<const char *, StoreMaker>> stores() {
    QList<std::pair<const char *, StoreMaker>> makers{
        {"in process", [](const QString &service) { return std::make_shared<KeychainCredentialStore>(service); }}};
#ifndef Q_OS_WIN
    makers.append({"keyring program", [](const QString &service) {
                       return std::make_shared<KeyringHelperCredentialStore>(QStringLiteral(QUENDRA_KEYRING_PROGRAM), service);
                   }});
#endif
    return makers;
}

QString freshService() { return QStringLiteral("Quendra Core tests ") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace

// Runs against the real Secret Service of the session (see scripts/with-desktop-session.sh).
// Each test files its entries under a service name of its own.
class CredentialStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keepsSecretsAcrossStoreObjects_data() { addStoreColumn(); }
    void keepsSecretsAcrossStoreObjects();
    void removingWhatIsNotThereSucceeds_data() { addStoreColumn(); }
    void removingWhatIsNotThereSucceeds();
    void secretsAndNamesOfEveryShapeRoundTrip_data();
    void secretsAndNamesOfEveryShapeRoundTrip();
    void sessionMovesFromThePreferencesAndIsRestoredByASecondService_data() { addStoreColumn(); }
    void sessionMovesFromThePreferencesAndIsRestoredByASecondService();
#ifndef Q_OS_WIN
    void bothWaysReachTheSameEntries();
    void keyringProgramFaultsFailTheOperation_data();
    void keyringProgramFaultsFailTheOperation();
    void storeFailureReasonReachesTheHub();
    void keyringProgramPrintsOnlyItsAnswer();
    void keyringProgramEndsWithTheHub();
#endif

private:
    static void addStoreColumn() {
        QTest::addColumn<StoreMaker>("makeStore");
        for (const auto &[name, maker] : stores())
            QTest::newRow(name) << maker;
    }
};

void CredentialStoreTest::initTestCase() {
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("No session bus: run the tests through scripts/with-desktop-session.sh");
#endif
}

void CredentialStoreTest::keepsSecretsAcrossStoreObjects() {
    QFETCH(StoreMaker, makeStore);
    const QString service = freshService();
    const QString name = QStringLiteral("qd_hub_access_token");
    const QString secret = QStringLiteral("t\u00f6ken \u2713 with blanks ");
    {
        const auto store = makeStore(service);
        QCOMPARE(awaitTask(store->read(name)), std::nullopt);
        awaitTask(store->write(name, QStringLiteral("first")));
        awaitTask(store->write(name, secret));
    }
    const auto again = makeStore(service);
    QCOMPARE(awaitTask(again->read(name)), std::optional<QString>(secret));
    // Another service's entries are apart.
    QCOMPARE(awaitTask(makeStore(freshService())->read(name)), std::nullopt);

    awaitTask(again->remove(name));
    QCOMPARE(awaitTask(makeStore(service)->read(name)), std::nullopt);
}

void CredentialStoreTest::removingWhatIsNotThereSucceeds() {
    QFETCH(StoreMaker, makeStore);
    const auto store = makeStore(freshService());
    awaitTask(store->remove(QStringLiteral("qd_hub_refresh_token")));
    QCOMPARE(awaitTask(store->read(QStringLiteral("qd_hub_refresh_token"))), std::nullopt);
}

void CredentialStoreTest::secretsAndNamesOfEveryShapeRoundTrip_data() {
    QTest::addColumn<StoreMaker>("makeStore");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("secret");
    // The Windows Credential Manager holds at most 2560 bytes a credential; the Secret Service
    // has no such limit.
#ifdef Q_OS_WIN
    constexpr qsizetype largeBytes = 2400;
#else
    constexpr qsizetype largeBytes = 64 * 1024;
#endif
    QString large;
    for (int i = 0; large.toUtf8().size() < largeBytes - 16; ++i)
        large += QStringLiteral("%1:\u00e9\u4e2d;").arg(i);
    const QList<std::tuple<const char *, QString, QString>> shapes{
        {"newlines", QStringLiteral("token"), QStringLiteral("\nfirst line\r\nsecond line\n\n")},
        {"non-ASCII", QStringLiteral("token"), QStringLiteral("\u00fcber \u2713 \U0001F511 \u4e2d\u6587")},
        {"empty", QStringLiteral("token"), QString()},
        {"large", QStringLiteral("token"), large},
        {"name with quotes and spaces", QStringLiteral(" it's a \"name\" with  spaces; $HOME `x` "), QStringLiteral("s")},
        {"name and secret like options", QStringLiteral("--help"), QStringLiteral("-v")},
    };
    for (const auto &[store, maker] : stores()) {
        for (const auto &[shape, name, secret] : shapes)
            QTest::addRow("%s, %s", store, shape) << maker << name << secret;
    }
}

void CredentialStoreTest::secretsAndNamesOfEveryShapeRoundTrip() {
    QFETCH(StoreMaker, makeStore);
    QFETCH(QString, name);
    QFETCH(QString, secret);
    const QString service = freshService();
    awaitTask(makeStore(service)->write(name, QStringLiteral("to be replaced")));
    awaitTask(makeStore(service)->write(name, secret));
    const std::optional<QString> read = awaitTask(makeStore(service)->read(name));
    QVERIFY(read.has_value());
#ifdef Q_OS_WIN
    // Known fault, under Wine at least: a secret of a couple of kilobytes comes back cut short
    // (1640 characters written, 503 read). This must start passing once it is mended.
    QEXPECT_FAIL("in process, large", "the Windows store cuts a secret of a couple of kilobytes short", Abort);
#endif
    QCOMPARE(read->size(), secret.size());
    QCOMPARE(*read, secret);
    // Another name of the service holds nothing.
    QCOMPARE(awaitTask(makeStore(service)->read(name + u'x')), std::nullopt);
    awaitTask(makeStore(service)->remove(name));
    QCOMPARE(awaitTask(makeStore(service)->read(name)), std::nullopt);
}

void CredentialStoreTest::sessionMovesFromThePreferencesAndIsRestoredByASecondService() {
    QFETCH(StoreMaker, makeStore);
    QTemporaryDir dir;
    const QString preferencesFile = dir.filePath(QStringLiteral("preferences.ini"));
    const QString service = freshService();
    QuendraGraphql graphql(QUrl(QStringLiteral("http://127.0.0.1:9/api/core/graphql")));
    {
        auto preferences = std::make_shared<SettingsPreferences>(preferencesFile);
        preferences->setString(QuendraAuthService::accessTokenKey, QStringLiteral("old-access"));
        preferences->setString(QuendraAuthService::refreshTokenKey, QStringLiteral("old-refresh"));
        preferences->setString(QuendraAuthService::accountEmailKey, QStringLiteral("me@example.com"));
        QuendraAuthService auth(graphql, makeStore(service), preferences);
        awaitTask(auth.initialize());
        QVERIFY(auth.isSignedIn());
    }

    // The tokens now live in the secret store only.
    const auto store = makeStore(service);
    QCOMPARE(awaitTask(store->read(QuendraAuthService::accessTokenKey)), std::optional<QString>(QStringLiteral("old-access")));
    QCOMPARE(awaitTask(store->read(QuendraAuthService::refreshTokenKey)), std::optional<QString>(QStringLiteral("old-refresh")));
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
    QuendraAuthService restarted(graphql, makeStore(service), std::make_shared<SettingsPreferences>(preferencesFile));
    awaitTask(restarted.initialize());
    QVERIFY(restarted.isSignedIn());
    QCOMPARE(restarted.accountEmail(), std::optional<QString>(QStringLiteral("me@example.com")));

    awaitTask(restarted.signOut());
    QCOMPARE(awaitTask(store->read(QuendraAuthService::accessTokenKey)), std::nullopt);
    QCOMPARE(awaitTask(store->read(QuendraAuthService::refreshTokenKey)), std::nullopt);
}

#ifndef Q_OS_WIN

namespace {

KeyringHelperCredentialStore keyringProgramStore(const QString &service) {
    return KeyringHelperCredentialStore(QStringLiteral(QUENDRA_KEYRING_PROGRAM), service);
}

// A stand-in for the keyring program: a shell script with the given body.
QString scriptProgram(const QTemporaryDir &dir, const QByteArray &body) {
    const QString path = dir.filePath(QStringLiteral("keyring-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    writeFile(path, "#!/bin/sh\n" + body + '\n');
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

enum class Op { Read, Write, Remove };

// Runs one operation and gives the failure it ended with, or fails the test when there was none.
std::optional<CredentialStoreError> failureOf(CredentialStore &store, Op op) {
    try {
        switch (op) {
        case Op::Read:
            awaitTask(store.read(QStringLiteral("token")));
            break;
        case Op::Write:
            awaitTask(store.write(QStringLiteral("token"), QStringLiteral("secret")));
            break;
        case Op::Remove:
            awaitTask(store.remove(QStringLiteral("token")));
            break;
        }
    } catch (const CredentialStoreError &error) {
        return error;
    }
    return std::nullopt;
}

const char *messageStart(Op op) {
    switch (op) {
    case Op::Read:
        return "The secure credential store could not read a saved secret: ";
    case Op::Write:
        return "The secure credential store could not save a secret: ";
    case Op::Remove:
        return "The secure credential store could not remove a saved secret: ";
    }
    return "";
}

}  // namespace

void CredentialStoreTest::bothWaysReachTheSameEntries() {
    // A session the hub kept from its own process before is found through the program, and back.
    const QString service = freshService();
    KeychainCredentialStore inProcess(service);
    KeyringHelperCredentialStore program = keyringProgramStore(service);
    awaitTask(inProcess.write(QStringLiteral("qd_hub_access_token"), QStringLiteral("kept before")));
    QCOMPARE(awaitTask(program.read(QStringLiteral("qd_hub_access_token"))), std::optional<QString>(QStringLiteral("kept before")));
    awaitTask(program.write(QStringLiteral("qd_hub_access_token"), QStringLiteral("kept now \u2713")));
    QCOMPARE(awaitTask(inProcess.read(QStringLiteral("qd_hub_access_token"))), std::optional<QString>(QStringLiteral("kept now \u2713")));
    awaitTask(program.remove(QStringLiteral("qd_hub_access_token")));
    QCOMPARE(awaitTask(inProcess.read(QStringLiteral("qd_hub_access_token"))), std::nullopt);
}

void CredentialStoreTest::keyringProgramFaultsFailTheOperation_data() {
    QTest::addColumn<QByteArray>("script");  // empty: no program there at all
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("reason");  // a pattern when it starts with ~
    const auto row = [](const char *name, const QByteArray &script, Op op, const QString &reason) {
        QTest::newRow(name) << script << int(op) << reason;
    };
    row("missing program", QByteArray(), Op::Read, QStringLiteral("~its helper program .*/missing could not be started \\(.+\\)"));
    row("killed", "kill -KILL $$", Op::Read, QStringLiteral("~its helper program .* was ended by signal 9 \\(Killed\\)"));
    row("crashed while saving", "cat >/dev/null; kill -SEGV $$", Op::Write,
        QStringLiteral("~its helper program .* was ended by signal 11 \\(Segmentation fault\\)"));
    row("unknown exit code", "echo nonsense; exit 1", Op::Remove,
        QStringLiteral("~its helper program .* ended with exit code 1, which it never gives"));
    row("secret that is not UTF-8", "printf '\\377\\376'", Op::Read,
        QStringLiteral("~its helper program .* answered with a secret that is not UTF-8 text"));
    row("output after saving", "echo saved", Op::Write,
        QStringLiteral("~its helper program .* gave an answer it never gives \\(exit code 0 with 6 bytes of output\\)"));
    row("output with no entry", "echo there; exit 3", Op::Read,
        QStringLiteral("~its helper program .* gave an answer it never gives \\(exit code 3 with 6 bytes of output\\)"));
    row("no entry on removal", "exit 3", Op::Remove, QStringLiteral("~its helper program .* gave an answer it never gives .*"));
    row("reason that is not UTF-8", "printf 'locked \\377' >&2; exit 4", Op::Read,
        QStringLiteral("~its helper program .* gave a reason that is not UTF-8 text"));
    // The store's own reason, whatever the operation, in the store's words.
    row("reason when reading", "printf 'locked \\342\\234\\223' >&2; exit 4", Op::Read, QStringLiteral("locked \u2713"));
    row("reason when saving", "cat >/dev/null; printf 'denied' >&2; exit 4", Op::Write, QStringLiteral("denied"));
    row("reason when removing", "printf 'no keyring\\nat all' >&2; exit 4", Op::Remove, QStringLiteral("no keyring\nat all"));
}

void CredentialStoreTest::keyringProgramFaultsFailTheOperation() {
    QFETCH(QByteArray, script);
    QFETCH(int, operation);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString program = script.isEmpty() ? dir.filePath(QStringLiteral("missing")) : scriptProgram(dir, script);
    KeyringHelperCredentialStore store(program, freshService());

    const Op op = Op(operation);
    const std::optional<CredentialStoreError> failure = failureOf(store, op);
    QVERIFY2(failure, "the operation succeeded");
    if (reason.startsWith(u'~'))
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reason.mid(1))).match(failure->reason()).hasMatch(),
                 qPrintable(failure->reason()));
    else
        QCOMPARE(failure->reason(), reason);
    QCOMPARE(failure->message(), QString::fromUtf8(messageStart(op)) + failure->reason());
}

void CredentialStoreTest::storeFailureReasonReachesTheHub() {
    // The program on a session bus where no Secret Service runs, nor can be started: the reason
    // is the store's own, as the hub's process would have had it.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=" QUENDRA_TEST_FIXTURES_DIR "/controllers/fixtures/bare_session_bus.conf"),
               QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));

    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    KeyringHelperCredentialStore store = keyringProgramStore(freshService());
    QList<std::optional<CredentialStoreError>> failures;
    for (Op op : {Op::Read, Op::Write, Op::Remove})
        failures.append(failureOf(store, op));
    qputenv("DBUS_SESSION_BUS_ADDRESS", ownBus);
    bus.terminate();
    bus.waitForFinished();

    for (int i = 0; i < failures.size(); ++i) {
        const std::optional<CredentialStoreError> &failure = failures[i];
        QVERIFY2(failure, "the operation succeeded");
        QVERIFY2(failure->reason().contains(QLatin1String("org.freedesktop.secrets")), qPrintable(failure->reason()));
        QVERIFY2(!failure->reason().contains(QLatin1String("helper program")), qPrintable(failure->reason()));
        QCOMPARE(failure->message(), QString::fromUtf8(messageStart(Op(i))) + failure->reason());
    }
}

void CredentialStoreTest::keyringProgramPrintsOnlyItsAnswer() {
    const QString service = freshService();
    const auto run = [&](const QStringList &arguments, const QByteArray &input = QByteArray()) {
        QProcess process;
        process.start(QStringLiteral(QUENDRA_KEYRING_PROGRAM), arguments);
        process.write(input);
        process.closeWriteChannel();
        [&] { QVERIFY(process.waitForFinished(60000)); }();
        return std::tuple{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    };
    const QByteArray secret = "line one\nline two \xe2\x9c\x93\n";
    using Answer = std::tuple<int, QByteArray, QByteArray>;

    QCOMPARE(run({QStringLiteral("read"), service, QStringLiteral("token")}), Answer(keyring_helper::exitNotFound, {}, {}));
    QCOMPARE(run({QStringLiteral("write"), service, QStringLiteral("token")}, secret), Answer(keyring_helper::exitDone, {}, {}));
    QCOMPARE(run({QStringLiteral("read"), service, QStringLiteral("token")}), Answer(keyring_helper::exitDone, secret, {}));
    QCOMPARE(run({QStringLiteral("remove"), service, QStringLiteral("token")}), Answer(keyring_helper::exitDone, {}, {}));
    QCOMPARE(run({QStringLiteral("remove"), service, QStringLiteral("token")}), Answer(keyring_helper::exitDone, {}, {}));
    QCOMPARE(run({QStringLiteral("read"), service, QStringLiteral("token")}), Answer(keyring_helper::exitNotFound, {}, {}));

    // A secret that is not UTF-8 is refused, and nothing is stored.
    const auto [code, out, err] = run({QStringLiteral("write"), service, QStringLiteral("token")}, "ab\xff");
    QCOMPARE(code, keyring_helper::exitStoreFailed);
    QCOMPARE(out, QByteArray());
    QCOMPARE(err, QByteArray("the secret is not UTF-8 text"));
    QCOMPARE(std::get<0>(run({QStringLiteral("read"), service, QStringLiteral("token")})), keyring_helper::exitNotFound);

    for (const QStringList &wrong : {QStringList(), QStringList{QStringLiteral("read"), service},
                                     QStringList{QStringLiteral("list"), service, QStringLiteral("token")},
                                     QStringList{QStringLiteral("read"), service, QStringLiteral("token"), QStringLiteral("more")}}) {
        const auto [wrongCode, wrongOut, wrongErr] = run(wrong);
        QCOMPARE(wrongCode, keyring_helper::exitUsage);
        QCOMPARE(wrongOut, QByteArray());
        QVERIFY2(wrongErr.startsWith("usage: quendra-core-keyring "), wrongErr.constData());
    }
}

void CredentialStoreTest::keyringProgramEndsWithTheHub() {
    // A process that waits on a keyring program (here one that never answers, as when the
    // keyring waits for the user) and is then killed: the program goes with it.
    QTemporaryDir dir;
    // Its output goes elsewhere so that, left behind, it would not hold the test's output open.
    const QString program = scriptProgram(dir, "echo $$ > \"$0.pid\"; exec sleep 600 </dev/null >/dev/null 2>&1");
    const QString pidFile = program + QStringLiteral(".pid");
    QProcess waiter;
    waiter.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUENDRA_TEST_WAIT_ON_KEYRING_PROGRAM"), program);
    waiter.setProcessEnvironment(environment);
    waiter.start();
    QVERIFY(waiter.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).trimmed().isEmpty(), 30000);
    const pid_t child = pid_t(readFile(pidFile).trimmed().toLongLong());
    QCOMPARE(kill(child, 0), 0);

    kill(pid_t(waiter.processId()), SIGKILL);
    QVERIFY(waiter.waitForFinished());
    // The program is not our child: once killed it is gone, or at most a zombie of init's.
    const auto gone = [child] {
        if (kill(child, 0) != 0)
            return true;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    };
    const bool ended = QTest::qWaitFor(gone, 10000);
    if (!ended)
        kill(child, SIGKILL);
    QVERIFY2(ended, "the keyring program outlived the process that started it");
}

#endif

#ifndef Q_OS_WIN
// Started by keyringProgramEndsWithTheHub: waits on a read through the given program for good.
static int waitOnKeyringProgram(int argc, char **argv, const QString &program) {
    QCoreApplication app(argc, argv);
    KeyringHelperCredentialStore store(program, freshService());
    awaitTask(store.read(QStringLiteral("token")));
    return 0;
}
#endif

int main(int argc, char **argv) {
#ifndef Q_OS_WIN
    if (const QString program = qEnvironmentVariable("QUENDRA_TEST_WAIT_ON_KEYRING_PROGRAM"); !program.isEmpty())
        return waitOnKeyringProgram(argc, argv, program);
#endif
    QCoreApplication app(argc, argv);
    CredentialStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_credential_store.moc"
