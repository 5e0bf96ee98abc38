#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "support/await_task.h"
#include "support/memory_credential_store.h"
#include "support/test_files.h"
#include "support/under_wine.h"

#ifndef Q_OS_WIN
#include "platform/keyring_helper_protocol.h"
#include "platform/keyring_helper_store_linux.h"
#include "platform/secret_service_reading_store_linux.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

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
using quendra::test::underWine;

using StoreMaker = std::function<std::shared_ptr<CredentialStore>(const QString &service)>;
Q_DECLARE_METATYPE(StoreMaker)

namespace {

// The most UTF-8 bytes the tests keep in one entry of a store that keeps secrets in parts: the
// hub's own figure for the Credential Manager on Windows; elsewhere a smaller one, so that
// secrets of a few KiB already take many parts.
#ifdef Q_OS_WIN
constexpr qsizetype kEntryBytes = PartitionedCredentialStore::credentialManagerEntryBytes;
#else
constexpr qsizetype kEntryBytes = 1000;
#endif

struct StoreKind {
    const char *name;
    StoreMaker make;
    qsizetype largest;  // the longest secret, in UTF-8 bytes, the store keeps
};

// The ways the hub reaches the store: from its own process, (on Linux) through the keyring
// program in a process of its own, and in parts over the store of its own process, which is how
// the hub keeps its secrets on Windows.
QList<StoreKind> stores() {
    // The Windows Credential Manager holds at most 2560 bytes a credential; the Secret Service
    // has no such limit.
#ifdef Q_OS_WIN
    constexpr qsizetype wholeEntry = 2400;
#else
    constexpr qsizetype wholeEntry = 64 * 1024;
#endif
    QList<StoreKind> kinds{
        {"in process", [](const QString &service) { return std::make_shared<KeychainCredentialStore>(service); }, wholeEntry}};
#ifndef Q_OS_WIN
    kinds.append({"keyring program",
                  [](const QString &service) {
                      return std::make_shared<KeyringHelperCredentialStore>(QStringLiteral(QUENDRA_KEYRING_PROGRAM), service);
                  },
                  wholeEntry});
    // How the hub reaches the store on Linux: reads over the session bus when the Secret Service
    // answers for certain, the rest through the keyring program.
    kinds.append({"bus reads, program writes",
                  [](const QString &service) {
                      return std::make_shared<SecretServiceReadingStore>(
                          std::make_shared<KeyringHelperCredentialStore>(QStringLiteral(QUENDRA_KEYRING_PROGRAM), service), service);
                  },
                  wholeEntry});
#endif
    kinds.append({"in parts",
                  [](const QString &service) {
                      return std::make_shared<PartitionedCredentialStore>(std::make_shared<KeychainCredentialStore>(service),
                                                                          kEntryBytes);
                  },
                  64 * 1024});
    return kinds;
}

QString freshService() { return QStringLiteral("Quendra Core tests ") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A secret of `bytes` UTF-8 bytes mixing one-, two-, three- and four-byte characters, so that
// most cuts between parts fall inside a character.
QString mixedSecret(qsizetype bytes) {
    QString secret;
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        const QString piece = QStringLiteral("%1:\u00e9\u4e2d\U0001F511;").arg(i);
        const qsizetype pieceSize = piece.toUtf8().size();
        if (size + pieceSize > bytes) {
            secret += QString(bytes - size, u'x');
            break;
        }
        secret += piece;
        size += pieceSize;
    }
    return secret;
}

// What a token of that many bytes looks like: base64url text.
QString tokenOf(qsizetype bytes) {
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    QString token(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        token[i] = alphabet[int((i * 7 + i / 64) % alphabet.size())];
    return token;
}

const QString kPartListPrefix = QStringLiteral("\x01quendra-parts:");

// The parts a secret kept in parts is stored in, read from the store underneath: the names the
// list entry gives them, in order. Empty when the entry is no list of parts.
QStringList partNames(CredentialStore &underneath, const QString &name) {
    const std::optional<QString> entry = awaitTask(underneath.read(name));
    if (!entry || !entry->startsWith(kPartListPrefix))
        return {};
    const QStringList fields = entry->mid(kPartListPrefix.size()).split(u':');
    QStringList names;
    for (int i = 1; fields.size() == 3 && i <= fields[1].toInt(); ++i)
        names << name + u'#' + fields[0] + u'.' + QString::number(i);
    return names;
}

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
    void longSecretsAreKeptInParts_data();
    void longSecretsAreKeptInParts();
    void replacingASecretLeavesNoPartsBehind();
    void secretLongerThanTheStoreKeepsFailsTheWrite();
    void secretTheStoreKeepsShortFailsTheWrite_data();
    void secretTheStoreKeepsShortFailsTheWrite();
    void damagedPartsFailTheRead_data();
    void damagedPartsFailTheRead();
#ifndef Q_OS_WIN
    void bothWaysReachTheSameEntries();
    void keyringProgramFaultsFailTheOperation_data();
    void keyringProgramFaultsFailTheOperation();
    void storeFailureReasonReachesTheHub();
    void keyringProgramPrintsOnlyItsAnswer();
    void keyringProgramEndsWithTheHub();
    void busReadsAnswerOnlyWhatIsCertain_data();
    void busReadsAnswerOnlyWhatIsCertain();
    void busReadsFindWhatTheProgramKept();
    void kdeSessionsKeepSecretsElsewhere_data();
    void kdeSessionsKeepSecretsElsewhere();
#endif

private:
    static void addStoreColumn() {
        QTest::addColumn<StoreMaker>("makeStore");
        QTest::addColumn<qsizetype>("largest");
        for (const StoreKind &kind : stores())
            QTest::newRow(kind.name) << kind.make << kind.largest;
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
    for (const StoreKind &kind : stores()) {
        const QList<std::tuple<const char *, QString, QString>> shapes{
            {"newlines", QStringLiteral("token"), QStringLiteral("\nfirst line\r\nsecond line\n\n")},
            {"non-ASCII", QStringLiteral("token"), QStringLiteral("\u00fcber \u2713 \U0001F511 \u4e2d\u6587")},
            {"empty", QStringLiteral("token"), QString()},
            {"large", QStringLiteral("token"), mixedSecret(kind.largest)},
            {"name with quotes and spaces", QStringLiteral(" it's a \"name\" with  spaces; $HOME `x` "), QStringLiteral("s")},
            {"name and secret like options", QStringLiteral("--help"), QStringLiteral("-v")},
        };
        for (const auto &[shape, name, secret] : shapes)
            QTest::addRow("%s, %s", kind.name, shape) << kind.make << name << secret;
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
    // Through QtKeychain, Wine's Credential Manager gives back about 500 other characters for a
    // secret of 512 bytes or more; Windows keeps up to 2560 bytes. The hub's store, in parts,
    // keeps it whole either way.
    if (underWine())
        QEXPECT_FAIL("in process, large", "Wine's Credential Manager gives back another text for a secret of 512 bytes or more", Abort);
    QCOMPARE(read->size(), secret.size());
    QCOMPARE(*read, secret);
    // Another name of the service holds nothing.
    QCOMPARE(awaitTask(makeStore(service)->read(name + u'x')), std::nullopt);
    awaitTask(makeStore(service)->remove(name));
    QCOMPARE(awaitTask(makeStore(service)->read(name)), std::nullopt);
}

void CredentialStoreTest::sessionMovesFromThePreferencesAndIsRestoredByASecondService() {
    QFETCH(StoreMaker, makeStore);
    QFETCH(qsizetype, largest);
    // Access tokens of a few KiB are common; 16 KiB wherever the store keeps that much.
    const QString oldAccess = largest >= 16 * 1024 ? QStringLiteral("old-access.") + tokenOf(16 * 1024) : QStringLiteral("old-access");
    QTemporaryDir dir;
    const QString preferencesFile = dir.filePath(QStringLiteral("preferences.ini"));
    const QString service = freshService();
    QuendraGraphql graphql(QUrl(QStringLiteral("http://127.0.0.1:9/api/core/graphql")));
    {
        auto preferences = std::make_shared<SettingsPreferences>(preferencesFile);
        preferences->setString(QuendraAuthService::accessTokenKey, oldAccess);
        preferences->setString(QuendraAuthService::refreshTokenKey, QStringLiteral("old-refresh"));
        preferences->setString(QuendraAuthService::accountEmailKey, QStringLiteral("me@example.com"));
        QuendraAuthService auth(graphql, makeStore(service), preferences);
        awaitTask(auth.initialize());
        QVERIFY(auth.isSignedIn());
    }

    // The tokens now live in the secret store only.
    const auto store = makeStore(service);
    QCOMPARE(awaitTask(store->read(QuendraAuthService::accessTokenKey)), std::optional<QString>(oldAccess));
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

void CredentialStoreTest::longSecretsAreKeptInParts_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<int>("parts");  // entries below the list entry; 0: kept as one entry
    QTest::newRow("fits one entry") << tokenOf(kEntryBytes) << 0;
    QTest::newRow("one byte more") << tokenOf(kEntryBytes + 1) << 2;
    QTest::newRow("16 KiB token") << tokenOf(16 * 1024) << int((16 * 1024 + kEntryBytes - 1) / kEntryBytes);
    QTest::newRow("64 KiB, the longest kept") << tokenOf(64 * 1024) << int((64 * 1024 + kEntryBytes - 1) / kEntryBytes);
    QTest::newRow("characters across the cuts") << mixedSecret(3 * kEntryBytes + 5) << -1;
    // Such a secret is kept in parts even though it fits, or reading it would take it for a list.
    QTest::newRow("short secret that reads like a list of parts") << kPartListPrefix + QStringLiteral("0badc0de:1:3") << 1;
}

void CredentialStoreTest::longSecretsAreKeptInParts() {
    QFETCH(QString, secret);
    QFETCH(int, parts);  // -1: as many as the characters take
    const QString service = freshService();
    const QString name = QStringLiteral("qd_hub_access_token");
    KeychainCredentialStore underneath(service);
    awaitTask(PartitionedCredentialStore(std::make_shared<KeychainCredentialStore>(service), kEntryBytes).write(name, secret));
    QCOMPARE(awaitTask(PartitionedCredentialStore(std::make_shared<KeychainCredentialStore>(service), kEntryBytes).read(name)),
             std::optional<QString>(secret));

    const QStringList names = partNames(underneath, name);
    if (parts == 0) {
        QCOMPARE(awaitTask(underneath.read(name)), std::optional<QString>(secret));
    } else {
        QVERIFY(!names.isEmpty());
        if (parts > 0)
            QCOMPARE(names.size(), parts);
        QString whole;
        for (const QString &part : names) {
            const std::optional<QString> text = awaitTask(underneath.read(part));
            QVERIFY2(text, qPrintable(part + QStringLiteral(" is missing")));
            QVERIFY2(text->toUtf8().size() <= kEntryBytes, qPrintable(QString::number(text->toUtf8().size())));
            whole += *text;
        }
        QCOMPARE(whole, secret);
    }

    awaitTask(PartitionedCredentialStore(std::make_shared<KeychainCredentialStore>(service), kEntryBytes).remove(name));
    QCOMPARE(awaitTask(underneath.read(name)), std::nullopt);
    for (const QString &part : names)
        QCOMPARE(awaitTask(underneath.read(part)), std::nullopt);
}

void CredentialStoreTest::replacingASecretLeavesNoPartsBehind() {
    const QString service = freshService();
    const QString name = QStringLiteral("qd_hub_refresh_token");
    KeychainCredentialStore underneath(service);
    PartitionedCredentialStore store(std::make_shared<KeychainCredentialStore>(service), kEntryBytes);

    // What an earlier hub kept, one whole entry, is read as it is.
    awaitTask(underneath.write(name, QStringLiteral("kept by an earlier hub")));
    QCOMPARE(awaitTask(store.read(name)), std::optional<QString>(QStringLiteral("kept by an earlier hub")));

    awaitTask(store.write(name, tokenOf(3 * kEntryBytes)));
    const QStringList first = partNames(underneath, name);
    QCOMPARE(first.size(), 3);
    awaitTask(store.write(name, mixedSecret(2 * kEntryBytes)));
    const QStringList second = partNames(underneath, name);
    QVERIFY(!second.isEmpty());
    for (const QString &part : first) {
        QVERIFY2(!second.contains(part), qPrintable(part));
        QCOMPARE(awaitTask(underneath.read(part)), std::nullopt);
    }
    QCOMPARE(awaitTask(store.read(name)), std::optional<QString>(mixedSecret(2 * kEntryBytes)));

    awaitTask(store.write(name, QStringLiteral("short again")));
    QCOMPARE(awaitTask(underneath.read(name)), std::optional<QString>(QStringLiteral("short again")));
    for (const QString &part : second)
        QCOMPARE(awaitTask(underneath.read(part)), std::nullopt);
    awaitTask(store.remove(name));
    QCOMPARE(awaitTask(underneath.read(name)), std::nullopt);
}

void CredentialStoreTest::secretLongerThanTheStoreKeepsFailsTheWrite() {
    const QString service = freshService();
    const QString name = QStringLiteral("qd_hub_access_token");
    PartitionedCredentialStore store(std::make_shared<KeychainCredentialStore>(service), kEntryBytes);
    awaitTask(store.write(name, QStringLiteral("the session before")));
    try {
        awaitTask(store.write(name, tokenOf(64 * 1024 + 1)));
        QFAIL("a secret longer than the store keeps was taken");
    } catch (const CredentialStoreError &error) {
        QCOMPARE(error.message(), QStringLiteral("The secure credential store could not save a secret: the secret is 65537 "
                                                 "bytes long, more than the 65536 bytes it keeps"));
    }
    QCOMPARE(awaitTask(store.read(name)), std::optional<QString>(QStringLiteral("the session before")));
    awaitTask(store.remove(name));
}

namespace {

// A store that gives back only the first `kept` characters of every longer entry, as a store
// with a smaller limit than it says would. The Secret Service never does; Wine's Credential
// Manager does (see secretsAndNamesOfEveryShapeRoundTrip).
class CuttingStore final : public CredentialStore {
public:
    explicit CuttingStore(qsizetype kept) : m_kept(kept) {}
    test::MemoryCredentialStore entries;

    QCoro::Task<std::optional<QString>> read(QString name) override { return entries.read(name); }
    QCoro::Task<> write(QString name, QString secret) override { return entries.write(name, secret.left(m_kept)); }
    QCoro::Task<> remove(QString name) override { return entries.remove(name); }

private:
    qsizetype m_kept;
};

}  // namespace

void CredentialStoreTest::secretTheStoreKeepsShortFailsTheWrite_data() {
    QTest::addColumn<qsizetype>("kept");  // characters each entry keeps
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("reason");
    QTest::newRow("one entry cut") << qsizetype(300) << tokenOf(900)
                                   << QStringLiteral("it gave back 300 of the secret's 900 bytes");
    QTest::newRow("every part cut") << qsizetype(300) << tokenOf(2500)
                                    << QStringLiteral("a saved secret came back with 900 of its 2500 bytes");
    QTest::newRow("the list of parts cut") << qsizetype(20) << tokenOf(2500)
                                           << QStringLiteral("a saved secret is damaged (its list of parts cannot be read)");
}

void CredentialStoreTest::secretTheStoreKeepsShortFailsTheWrite() {
    QFETCH(qsizetype, kept);
    QFETCH(QString, secret);
    QFETCH(QString, reason);
    const auto cutting = std::make_shared<CuttingStore>(kept);
    PartitionedCredentialStore store(cutting, 1000);
    awaitTask(store.write(QStringLiteral("qd_hub_refresh_token"), QStringLiteral("kept whole")));
    try {
        awaitTask(store.write(QStringLiteral("qd_hub_access_token"), secret));
        QFAIL("a secret the store kept short was taken as saved");
    } catch (const CredentialStoreError &error) {
        QCOMPARE(error.reason(), reason);
        QCOMPARE(error.message(), QStringLiteral("The secure credential store could not save a secret: ") + reason);
    }
    // Nothing of it is left to be read later; other names keep theirs.
    QCOMPARE(cutting->entries.entries.keys(), QStringList{QStringLiteral("qd_hub_refresh_token")});
}

void CredentialStoreTest::damagedPartsFailTheRead_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("parts");  // entries "token#0badc0de.1", ".2", ...
    QTest::addColumn<QString>("reason");
    const QString prefix = kPartListPrefix;
    QTest::newRow("a part missing") << prefix + QStringLiteral("0badc0de:3:9") << QStringList{"abc", "def"}
                                    << QStringLiteral("part 3 of the 3 parts of a saved secret is missing");
    QTest::newRow("a part short") << prefix + QStringLiteral("0badc0de:2:6") << QStringList{"abc", "de"}
                                  << QStringLiteral("a saved secret came back with 5 of its 6 bytes");
    QTest::newRow("no count") << prefix + QStringLiteral("0badc0de::6") << QStringList{"abc", "def"}
                              << QStringLiteral("a saved secret is damaged (its list of parts cannot be read)");
    QTest::newRow("an id that is no name") << prefix + QStringLiteral("../x:1:3") << QStringList{"abc"}
                                           << QStringLiteral("a saved secret is damaged (its list of parts cannot be read)");
    QTest::newRow("a count beyond reason") << prefix + QStringLiteral("0badc0de:99999999:3") << QStringList{"abc"}
                                           << QStringLiteral("a saved secret is damaged (its list of parts cannot be read)");
}

void CredentialStoreTest::damagedPartsFailTheRead() {
    QFETCH(QString, list);
    QFETCH(QStringList, parts);
    QFETCH(QString, reason);
    const auto underneath = std::make_shared<test::MemoryCredentialStore>();
    underneath->entries.insert(QStringLiteral("token"), list);
    for (int i = 0; i < parts.size(); ++i)
        underneath->entries.insert(QStringLiteral("token#0badc0de.%1").arg(i + 1), parts[i]);
    PartitionedCredentialStore store(underneath, 1000);
    try {
        awaitTask(store.read(QStringLiteral("token")));
        QFAIL("a damaged secret was read");
    } catch (const CredentialStoreError &error) {
        QCOMPARE(error.message(), QStringLiteral("The secure credential store could not read a saved secret: ") + reason);
    }
    // It can still be removed, and a new secret saved in its place.
    awaitTask(store.remove(QStringLiteral("token")));
    awaitTask(store.write(QStringLiteral("token"), tokenOf(1500)));
    QCOMPARE(awaitTask(store.read(QStringLiteral("token"))), std::optional<QString>(tokenOf(1500)));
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

namespace {

// How FakeSecretService answers.
struct SecretsBehaviour {
    enum class Search { Found, Nothing, Locked, Fails, OtherTypes, Silent };
    Search search = Search::Found;
    QString type = QStringLiteral("plaintext");
    QString contentType = QStringLiteral("text/plain");
    QByteArray value = "s3cret \xe2\x9c\x93";
    bool secretAsText = false;  // GetSecret answers with a string instead of a secret
};

// A Secret Service of the test's own, on a bus connection of its own under a bus name of its own,
// answering as told. It counts the sessions left open.
class FakeSecretService final : public QDBusVirtualObject {
public:
    explicit FakeSecretService(SecretsBehaviour behaviour)
        : m_behaviour(std::move(behaviour)),
          m_connectionName(QStringLiteral("fake-secrets-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
        busName = QStringLiteral("org.quendra.tests.secrets.p%1").arg(getpid());
        m_connection.registerService(busName);
        m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), this, QDBusConnection::SubPath);
    }
    ~FakeSecretService() override {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
        m_connection.unregisterService(busName);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    QString busName;
    int openSessions = 0;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        const QString item = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (member == u"SearchItems") {
            const QList<QDBusObjectPath> one{QDBusObjectPath(item)};
            switch (m_behaviour.search) {
            case SecretsBehaviour::Search::Found:
                reply << QVariant::fromValue(one) << QVariant::fromValue(QList<QDBusObjectPath>());
                break;
            case SecretsBehaviour::Search::Nothing:
                reply << QVariant::fromValue(QList<QDBusObjectPath>()) << QVariant::fromValue(QList<QDBusObjectPath>());
                break;
            case SecretsBehaviour::Search::Locked:
                reply << QVariant::fromValue(QList<QDBusObjectPath>()) << QVariant::fromValue(one);
                break;
            case SecretsBehaviour::Search::Fails:
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("broken"));
                break;
            case SecretsBehaviour::Search::OtherTypes:
                reply << QStringList{item} << QStringList();
                break;
            case SecretsBehaviour::Search::Silent:
                return true;
            }
        } else if (member == u"Get") {
            // Marshalled by hand: the lookup must not depend on the test having told QtDBus
            // about a map of texts.
            QDBusArgument attributes;
            attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
            for (const auto &[key, value] : {std::pair(QStringLiteral("user"), QStringLiteral("token")),
                                             std::pair(QStringLiteral("server"), QStringLiteral("Quendra Core")),
                                             std::pair(QStringLiteral("type"), m_behaviour.type)}) {
                attributes.beginMapEntry();
                attributes << key << value;
                attributes.endMapEntry();
            }
            attributes.endMap();
            reply << QVariant::fromValue(QDBusVariant(QVariant::fromValue(attributes)));
        } else if (member == u"OpenSession") {
            ++openSessions;
            reply << QVariant::fromValue(QDBusVariant(QString())) << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1")));
        } else if (member == u"GetSecret") {
            if (m_behaviour.secretAsText) {
                reply << QString::fromUtf8(m_behaviour.value);
            } else {
                QDBusArgument secret;
                secret.beginStructure();
                secret << QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1")) << QByteArray() << m_behaviour.value
                       << m_behaviour.contentType;
                secret.endStructure();
                reply << QVariant::fromValue(secret);
            }
        } else if (member == u"Close") {
            --openSessions;
        } else {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
        }
        connection.send(reply);
        return true;
    }

private:
    SecretsBehaviour m_behaviour;
    QString m_connectionName;
    QDBusConnection m_connection;
};

}  // namespace

Q_DECLARE_METATYPE(SecretsBehaviour)

void CredentialStoreTest::busReadsAnswerOnlyWhatIsCertain_data() {
    using Search = SecretsBehaviour::Search;
    using Kind = SecretServiceAnswer::Kind;
    QTest::addColumn<SecretsBehaviour>("behaviour");
    QTest::addColumn<bool>("serviceOnTheBus");
    QTest::addColumn<int>("kind");
    const auto with = [](auto change) {
        SecretsBehaviour behaviour;
        change(behaviour);
        return behaviour;
    };
    QTest::newRow("an unlocked entry") << SecretsBehaviour() << true << int(Kind::Found);
    QTest::newRow("no entry") << with([](auto &b) { b.search = Search::Nothing; }) << true << int(Kind::Absent);
    QTest::newRow("a text/plain content type with its charset")
        << with([](auto &b) { b.contentType = QStringLiteral("text/plain; charset=utf8"); }) << true << int(Kind::Found);
    QTest::newRow("only a locked entry") << with([](auto &b) { b.search = Search::Locked; }) << true << int(Kind::Undecided);
    QTest::newRow("an entry of the type base64") << with([](auto &b) { b.type = QStringLiteral("base64"); }) << true << int(Kind::Undecided);
    QTest::newRow("a secret of another content type")
        << with([](auto &b) { b.contentType = QStringLiteral("application/octet-stream"); }) << true << int(Kind::Undecided);
    QTest::newRow("a secret that is not UTF-8") << with([](auto &b) { b.value = "s3cret \xff\xfe"; }) << true << int(Kind::Undecided);
    QTest::newRow("the search fails") << with([](auto &b) { b.search = Search::Fails; }) << true << int(Kind::Undecided);
    QTest::newRow("the search answers with other types") << with([](auto &b) { b.search = Search::OtherTypes; }) << true << int(Kind::Undecided);
    QTest::newRow("the secret comes as a string") << with([](auto &b) { b.secretAsText = true; }) << true << int(Kind::Undecided);
    QTest::newRow("the search is never answered") << with([](auto &b) { b.search = Search::Silent; }) << true << int(Kind::Undecided);
    QTest::newRow("nobody owns the bus name") << SecretsBehaviour() << false << int(Kind::Undecided);
}

void CredentialStoreTest::busReadsAnswerOnlyWhatIsCertain() {
    QFETCH(SecretsBehaviour, behaviour);
    QFETCH(bool, serviceOnTheBus);
    QFETCH(int, kind);
    FakeSecretService service(behaviour);
    const QString busName = serviceOnTheBus ? service.busName : service.busName + QStringLiteral(".nobody");

    const SecretServiceAnswer answer =
        awaitTask(lookUpInSecretService(QStringLiteral("Quendra Core"), QStringLiteral("token"), busName, 500));
    QVERIFY2(int(answer.kind) == kind, qPrintable(QStringLiteral("answered %1 (%2)").arg(int(answer.kind)).arg(answer.why)));
    QCOMPARE(answer.why.isEmpty(), answer.kind != SecretServiceAnswer::Kind::Undecided);
    if (answer.kind == SecretServiceAnswer::Kind::Found)
        QCOMPARE(answer.secret, QStringLiteral("s3cret \u2713"));
    // A session opened for the secret is closed again.
    QTRY_COMPARE(service.openSessions, 0);

    // The hub's store answers with the bus's answer when it is certain, and asks the store
    // underneath otherwise.
    auto underneath = std::make_shared<quendra::test::MemoryCredentialStore>();
    underneath->entries.insert(QStringLiteral("token"), QStringLiteral("from the store underneath"));
    SecretServiceReadingStore store(underneath, QStringLiteral("Quendra Core"), busName, true);
    const std::optional<QString> read = awaitTask(store.read(QStringLiteral("token")));
    switch (SecretServiceAnswer::Kind(kind)) {
    case SecretServiceAnswer::Kind::Found:
        QCOMPARE(read, std::optional<QString>(QStringLiteral("s3cret \u2713")));
        QCOMPARE(underneath->reads, QStringList());
        break;
    case SecretServiceAnswer::Kind::Absent:
        QCOMPARE(read, std::nullopt);
        QCOMPARE(underneath->reads, QStringList());
        break;
    case SecretServiceAnswer::Kind::Undecided:
        QCOMPARE(read, std::optional<QString>(QStringLiteral("from the store underneath")));
        QCOMPARE(underneath->reads, QStringList{QStringLiteral("token")});
        break;
    }
}

void CredentialStoreTest::busReadsFindWhatTheProgramKept() {
    // Against the session's real Secret Service: what QtKeychain kept (through the keyring
    // program) is found over the bus, byte for byte, and gone once it removed it.
    const QString service = freshService();
    KeyringHelperCredentialStore program = keyringProgramStore(service);
    const QString name = QStringLiteral("qd_hub_access_token");
    const QString secret = QStringLiteral("\u00fcber \u2713 \U0001F511 ") + tokenOf(4096);
    awaitTask(program.write(name, secret));
    SecretServiceAnswer answer = awaitTask(lookUpInSecretService(service, name));
    QVERIFY2(answer.kind == SecretServiceAnswer::Kind::Found, qPrintable(answer.why));
    QCOMPARE(answer.secret, secret);

    awaitTask(program.remove(name));
    answer = awaitTask(lookUpInSecretService(service, name));
    QVERIFY2(answer.kind == SecretServiceAnswer::Kind::Absent, qPrintable(answer.why));
}

void CredentialStoreTest::kdeSessionsKeepSecretsElsewhere_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("secretService");
    QTest::newRow("no desktop named") << QString() << QString() << true;
    QTest::newRow("GNOME") << QStringLiteral("XDG_CURRENT_DESKTOP") << QStringLiteral("ubuntu:GNOME") << true;
    QTest::newRow("Xfce") << QStringLiteral("XDG_CURRENT_DESKTOP") << QStringLiteral("XFCE") << true;
    QTest::newRow("KDE") << QStringLiteral("XDG_CURRENT_DESKTOP") << QStringLiteral("KDE") << false;
    QTest::newRow("a Plasma session") << QStringLiteral("DESKTOP_SESSION") << QStringLiteral("plasmawayland") << false;
    QTest::newRow("a KDE session version") << QStringLiteral("KDE_SESSION_VERSION") << QStringLiteral("6") << false;
}

void CredentialStoreTest::kdeSessionsKeepSecretsElsewhere() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, secretService);
    QProcessEnvironment environment;
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QCOMPARE(keychainUsesSecretService(environment), secretService);

    // Where QtKeychain keeps its secrets elsewhere, even a certain answer of the bus is not the
    // store's: every read goes to the store underneath.
    FakeSecretService bus({});
    auto underneath = std::make_shared<quendra::test::MemoryCredentialStore>();
    SecretServiceReadingStore store(underneath, QStringLiteral("Quendra Core"), bus.busName, keychainUsesSecretService(environment));
    const std::optional<QString> read = awaitTask(store.read(QStringLiteral("token")));
    QCOMPARE(read, secretService ? std::optional<QString>(QStringLiteral("s3cret \u2713")) : std::nullopt);
    QCOMPARE(underneath->reads.size(), secretService ? 0 : 1);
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
