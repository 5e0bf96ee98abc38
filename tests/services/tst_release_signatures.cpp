#include "core/minisign.h"
#include "services/catalog_service.h"
#include "services/release_verifier.h"
#include "support/minisign_signer.h"
#include "support/test_files.h"
#include "support/vendor_site.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace quendra;
using namespace quendra::test;
using namespace std::chrono_literals;

namespace {

const QString kAppPath = QStringLiteral("downloads/brevanta/latest.json");
const QString kHubPath = QStringLiteral("downloads/quendra-core/latest.json");
const QString kBase = QStringLiteral("https://cdn.quendra.example");
constexpr int kReleased = -1;

QByteArray manifestOf(const QByteArray &version, bool withDigest = true) {
    QByteArray text = "{\n  \"version\": \"" + version + "\",\n  \"downloadUrl\": \"/downloads/x/Setup.exe\",\n"
                      "  \"filename\": \"Setup.exe\"";
    if (withDigest)
        text += ",\n  \"sha256\": \"" + QByteArray(64, 'a') + "\"";
    return text + "\n}\n";
}

// How a case changes the signature file or the manifest after signing.
enum class Change {
    none,
    manifestByte,        // one byte of the manifest
    signatureByte,       // one byte of the signature proper (re-encoded, so it still reads)
    commentByte,         // one byte of the trusted comment
    crlf,                // Windows line ends
    untrustedComment,    // another untrusted comment, which signs nothing
    noFile,              // no signature beside the manifest
    oversized,           // a valid signature padded past the size limit
    notMinisign,         // something else where the signature should be
};

QByteArray changed(QByteArray signature, Change change) {
    QList<QByteArray> lines = signature.split('\n');
    switch (change) {
    case Change::signatureByte: {
        QByteArray raw = QByteArray::fromBase64(lines[1]);
        raw[2 + 8 + 20] = char(raw[2 + 8 + 20] ^ 0x01);
        lines[1] = raw.toBase64();
        return lines.join('\n');
    }
    case Change::commentByte:
        // A forged later time, as a freeze attacker would want it.
        lines[2].replace("timestamp=1000", "timestamp=9000");
        return lines.join('\n');
    case Change::crlf:
        return signature.replace("\n", "\r\n");
    case Change::untrustedComment:
        lines[0] = "untrusted comment: edited by hand, which changes nothing";
        return lines.join('\n');
    case Change::oversized:
        lines[0] += QByteArray(minisign::maxSignatureFileSize, 'x');
        return lines.join('\n');
    case Change::notMinisign:
        return "sha256 " + QByteArray(64, 'a') + "\n";
    default:
        return signature;
    }
}

QByteArray comment(const QByteArray &app, const QByteArray &version = "2.1.0", qint64 timestamp = 1000) {
    return releaseComment(app, version, timestamp);
}

QByteArray lines(std::initializer_list<QByteArray> parts) {
    QByteArray text;
    for (const QByteArray &part : parts)
        text += part + '\n';
    return text;
}

}  // namespace

class ReleaseSignaturesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VendorSite> m_site;
    QTemporaryDir m_scratch;
    MinisignKey m_pinned = MinisignKey::demo();
    MinisignKey m_rotated;  // a second pinned key, as during a key rotation
    std::shared_ptr<Preferences> m_preferences;
    int m_round = 0;

    // A service that pins `keyList` (null: the demo key and the rotated key), with timestamps in a
    // fresh store.
    std::shared_ptr<CatalogService> service(const QString &keyList = {}, std::chrono::milliseconds timeout = 10s) {
        m_preferences = std::make_shared<SettingsPreferences>(m_scratch.filePath(QStringLiteral("prefs-%1.ini").arg(++m_round)));
        const QString keys = keyList.isNull()
            ? QString::fromLatin1(m_pinned.publicKeyLine() + ';' + m_rotated.publicKeyLine())
            : keyList;
        return std::make_shared<CatalogService>(
            timeout, m_site->url(), [] { return QStringLiteral("1.4.0"); },
            QString::fromLatin1(CatalogService::builtInCatalogPath),
            std::make_shared<ReleaseVerifier>(keys, m_preferences));
    }

    void publish(const QString &path, const QByteArray &content) { m_site->writeFile(path, content); }
    void unpublish(const QString &path) { QFile::remove(m_site->contentDir() + u'/' + path); }

    // The release the service gives for the app's manifest (hub: false) or the hub's (hub: true).
    std::optional<AppRelease> fetch(CatalogService &service, bool hub, const std::shared_ptr<ReleaseReport> &report) {
        if (hub)
            return QCoro::waitFor(service.fetchSelfUpdateRelease(kBase, report));
        CatalogEntry::Fields fields;
        fields.id = QStringLiteral("brevanta");
        fields.name = QStringLiteral("Brevanta");
        fields.latestManifestUrl = m_site->url() + u'/' + kAppPath;
        return QCoro::waitFor(service.fetchLatestRelease(CatalogEntry(std::move(fields)), kBase, report));
    }

private Q_SLOTS:
    void initTestCase() { m_site = std::make_unique<VendorSite>(); }
    void cleanupTestCase() { m_site.reset(); }
    void init() {
        for (const QString &path : {kAppPath, kHubPath}) {
            unpublish(path);
            unpublish(path + QStringLiteral(".minisig"));
        }
        publish(QStringLiteral("_routes.json"), "{}");
    }

    // Every case for an app's manifest and for the hub's own, through the stand-in site.
    void signatureCases_data() {
        QTest::addColumn<int>("signer");  // 0 the demo key, 1 the rotated key, 2 an unpinned key, 3 the demo key's id on another key
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QByteArray>("commentPattern");  // APP stands for the app's id
        QTest::addColumn<bool>("withDigest");
        QTest::addColumn<int>("changeValue");  // a Change
        QTest::addColumn<qint64>("storedTimestamp");  // -1: none accepted before
        QTest::addColumn<int>("expected");            // kReleased, or a ReleaseRefusal

        const QByteArray good = comment("APP");
        const auto refused = [](ReleaseRefusal reason) { return int(reason); };
        QTest::newRow("good, prehashed") << 0 << false << good << true << int(Change::none) << qint64(-1) << kReleased;
        QTest::newRow("good, legacy") << 0 << true << good << true << int(Change::none) << qint64(-1) << kReleased;
        QTest::newRow("second pinned key") << 1 << false << good << true << int(Change::none) << qint64(-1) << kReleased;
        QTest::newRow("Windows line ends") << 0 << false << good << true << int(Change::crlf) << qint64(-1) << kReleased;
        QTest::newRow("untrusted comment edited") << 0 << true << good << true << int(Change::untrustedComment) << qint64(-1) << kReleased;
        QTest::newRow("same timestamp as before") << 0 << false << good << true << int(Change::none) << qint64(1000) << kReleased;
        QTest::newRow("newer than before") << 0 << false << good << true << int(Change::none) << qint64(999) << kReleased;
        QTest::newRow("unknown key id") << 2 << false << good << true << int(Change::none) << qint64(-1)
                                        << refused(ReleaseRefusal::unknownKey);
        QTest::newRow("wrong key") << 3 << false << good << true << int(Change::none) << qint64(-1)
                                   << refused(ReleaseRefusal::badSignature);
        QTest::newRow("flipped byte in manifest") << 0 << false << good << true << int(Change::manifestByte) << qint64(-1)
                                                  << refused(ReleaseRefusal::badSignature);
        QTest::newRow("flipped byte in manifest, legacy") << 0 << true << good << true << int(Change::manifestByte) << qint64(-1)
                                                          << refused(ReleaseRefusal::badSignature);
        QTest::newRow("flipped byte in signature") << 0 << false << good << true << int(Change::signatureByte) << qint64(-1)
                                                   << refused(ReleaseRefusal::badSignature);
        QTest::newRow("flipped byte in trusted comment") << 0 << false << good << true << int(Change::commentByte)
                                                         << qint64(-1) << refused(ReleaseRefusal::badSignature);
        QTest::newRow("other app") << 0 << false << comment("drennik") << true << int(Change::none) << qint64(-1)
                                   << refused(ReleaseRefusal::otherApp);
        QTest::newRow("other version") << 0 << false << comment("APP", "2.0.0") << true << int(Change::none) << qint64(-1)
                                       << refused(ReleaseRefusal::otherVersion);
        QTest::newRow("older timestamp") << 0 << false << good << true << int(Change::none) << qint64(1001)
                                         << refused(ReleaseRefusal::olderTimestamp);
        QTest::newRow("missing file") << 0 << false << good << true << int(Change::noFile) << qint64(-1)
                                      << refused(ReleaseRefusal::missingSignature);
        QTest::newRow("oversized file") << 0 << false << good << true << int(Change::oversized) << qint64(-1)
                                        << refused(ReleaseRefusal::missingSignature);
        QTest::newRow("not a minisign file") << 0 << false << good << true << int(Change::notMinisign) << qint64(-1)
                                             << refused(ReleaseRefusal::malformedSignature);
        QTest::newRow("comment without timestamp") << 0 << false << QByteArray("app=APP version=2.1.0") << true
                                                   << int(Change::none) << qint64(-1) << refused(ReleaseRefusal::malformedComment);
        QTest::newRow("comment naming the app twice")
            << 0 << false << QByteArray("app=APP version=2.1.0 timestamp=1000 app=APP") << true << int(Change::none)
            << qint64(-1) << refused(ReleaseRefusal::malformedComment);
        QTest::newRow("manifest without sha256") << 0 << false << good << false << int(Change::none) << qint64(-1)
                                                 << refused(ReleaseRefusal::noDigest);
    }
    void signatureCases() {
        QFETCH(int, signer);
        QFETCH(bool, legacy);
        QFETCH(QByteArray, commentPattern);
        QFETCH(bool, withDigest);
        QFETCH(int, changeValue);
        const auto change = Change(changeValue);
        QFETCH(qint64, storedTimestamp);
        QFETCH(int, expected);

        const MinisignKey unpinned;
        const MinisignKey impostor(m_pinned.keyId());
        const MinisignKey &key = signer == 0 ? m_pinned : signer == 1 ? m_rotated : signer == 2 ? unpinned : impostor;
        const auto form = legacy ? MinisignKey::Form::legacy : MinisignKey::Form::prehashed;

        for (const bool hub : {false, true}) {
            const QString id = hub ? ReleaseVerifier::hubAppId() : QStringLiteral("brevanta");
            const QString path = hub ? kHubPath : kAppPath;
            const QByteArray manifest = manifestOf("2.1.0", withDigest);
            const QByteArray signature = key.sign(manifest, QByteArray(commentPattern).replace("APP", id.toUtf8()), form);
            QByteArray served = manifest;
            if (change == Change::manifestByte)
                served.replace("Setup.exe\",\n  \"sha", "Setup.exf\",\n  \"sha");
            QVERIFY(served != manifest || change != Change::manifestByte);
            publish(path, served);
            if (change != Change::noFile)
                publish(path + QStringLiteral(".minisig"), changed(signature, change));

            const auto catalog = service();
            if (storedTimestamp >= 0)
                m_preferences->setString(ReleaseVerifier::timestampKey(id), QString::number(storedTimestamp));
            const qsizetype mark = m_site->requests().size();
            const auto report = std::make_shared<ReleaseReport>();
            const std::optional<AppRelease> release = fetch(*catalog, hub, report);

            const QString subject = hub ? QStringLiteral("hub") : QStringLiteral("app");
            QVERIFY2(release.has_value() == (expected == kReleased), qPrintable(subject));
            QCOMPARE(m_site->requests().mid(mark),
                     (QStringList{QStringLiteral("GET /") + path, QStringLiteral("GET /") + path + QStringLiteral(".minisig")}));
            const std::optional<qint64> remembered = catalog->verifier()->newestTimestamp(id);
            if (expected == kReleased) {
                QCOMPARE(release->version(), QStringLiteral("2.1.0"));
                QCOMPARE(release->downloadUrl(), kBase + QStringLiteral("/downloads/x/Setup.exe"));
                QVERIFY2(report->unverified.isEmpty(), qPrintable(subject));
                QCOMPARE(remembered, std::optional<qint64>(std::max<qint64>(storedTimestamp, 1000)));
            } else {
                QCOMPARE(report->unverified.size(), 1);
                QCOMPARE(report->unverified.first().name, hub ? QStringLiteral("Quendra Core") : QStringLiteral("Brevanta"));
                QCOMPARE(int(report->unverified.first().reason), expected);
                QCOMPARE(remembered, storedTimestamp >= 0 ? std::optional(storedTimestamp) : std::nullopt);
            }
        }
    }

    // The demo key pair in the repository is one pair, and it is the key the demo preset pins.
    void demoKeyPairIsWhatTheDemoPresetPins() {
        const QByteArray publicLine = readFile(QStringLiteral(QUENDRA_SOURCE_DIR "/vendor-site/demo/keys/demo-release.pub")).split('\n').value(1);
        QCOMPARE(publicLine, m_pinned.publicKeyLine());
        const QJsonArray presets =
            QJsonDocument::fromJson(readFile(QStringLiteral(QUENDRA_SOURCE_DIR "/CMakePresets.json")))["configurePresets"].toArray();
        QString pinned;
        for (const QJsonValue &preset : presets) {
            if (preset["name"] == QLatin1String("demo"))
                pinned = preset["cacheVariables"]["QUENDRA_RELEASE_KEYS"].toString();
        }
        QCOMPARE(pinned, QString::fromLatin1(publicLine));
    }

    // Once a release is accepted, its older signed manifest, served again, is refused.
    void rollbackToAnEarlierSignedReleaseIsRefused() {
        const QByteArray older = manifestOf("2.0.0");
        const QByteArray olderSignature = m_pinned.sign(older, comment("brevanta", "2.0.0", 500));
        const QByteArray newer = manifestOf("2.1.0");
        publish(kAppPath, newer);
        publish(kAppPath + QStringLiteral(".minisig"), m_pinned.sign(newer, comment("brevanta", "2.1.0", 600)));
        const auto catalog = service();
        QCOMPARE(fetch(*catalog, false, nullptr)->version(), QStringLiteral("2.1.0"));

        publish(kAppPath, older);
        publish(kAppPath + QStringLiteral(".minisig"), olderSignature);
        const auto report = std::make_shared<ReleaseReport>();
        QCOMPARE(fetch(*catalog, false, report), std::nullopt);
        QCOMPARE(int(report->unverified.value(0).reason), int(ReleaseRefusal::olderTimestamp));
        // Another app keeps its own record.
        QCOMPARE(catalog->verifier()->newestTimestamp(ReleaseVerifier::hubAppId()), std::nullopt);
    }

    // Without pinned keys the service does what it always did: no signature is asked for.
    void withoutKeysNothingIsVerified() {
        publish(kAppPath, manifestOf("2.1.0", false));
        publish(kAppPath + QStringLiteral(".minisig"), "not a signature");
        const auto catalog = service(QStringLiteral(""));
        QVERIFY(!catalog->verifier()->isEnabled());
        const qsizetype mark = m_site->requests().size();
        const auto report = std::make_shared<ReleaseReport>();
        QCOMPARE(fetch(*catalog, false, report)->version(), QStringLiteral("2.1.0"));
        QCOMPARE(m_site->requests().mid(mark), QStringList{QStringLiteral("GET /") + kAppPath});
        QVERIFY(report->unverified.isEmpty());
    }

    // A list that names a key but none that reads is not "no keys": nothing verifies.
    void unreadablePinnedListVerifiesNothing() {
        const QByteArray manifest = manifestOf("2.1.0");
        publish(kAppPath, manifest);
        publish(kAppPath + QStringLiteral(".minisig"), m_pinned.sign(manifest, comment("brevanta")));
        const auto catalog = service(QString::fromLatin1(m_pinned.publicKeyLine().chopped(1)));
        QVERIFY(catalog->verifier()->isEnabled());
        const auto report = std::make_shared<ReleaseReport>();
        QCOMPARE(fetch(*catalog, false, report), std::nullopt);
        QCOMPARE(int(report->unverified.value(0).reason), int(ReleaseRefusal::unknownKey));
    }

    // What is not about the signature stays as it was: no release and nothing to report.
    void unavailableOrUnsuitableManifestIsNoRefusal_data() {
        QTest::addColumn<QByteArray>("manifest");  // null: 404
        QTest::newRow("404") << QByteArray();
        QTest::newRow("only a mac release, signed")
            << QByteArray(R"({"version":"2.1.0","mac":{"downloadUrl":"o.dmg","filename":"o.dmg"}})");
        QTest::newRow("not JSON, signed") << QByteArray("{\"version\":");
    }
    void unavailableOrUnsuitableManifestIsNoRefusal() {
        QFETCH(QByteArray, manifest);
        if (!manifest.isNull()) {
            publish(kAppPath, manifest);
            publish(kAppPath + QStringLiteral(".minisig"), m_pinned.sign(manifest, comment("brevanta")));
        }
        const auto catalog = service();
        const qsizetype mark = m_site->requests().size();
        const auto report = std::make_shared<ReleaseReport>();
        QCOMPARE(fetch(*catalog, false, report), std::nullopt);
        QVERIFY(report->unverified.isEmpty());
        // No signature is asked for a manifest that could not be had.
        if (manifest.isNull())
            QCOMPARE(m_site->requests().mid(mark), QStringList{QStringLiteral("GET /") + kAppPath});
    }

    // The manifest and its signature share the manifest's time limit.
    void signatureCountsWithinTheManifestsTime() {
        const QByteArray manifest = manifestOf("2.1.0");
        publish(kAppPath, manifest);
        publish(kAppPath + QStringLiteral(".minisig"), m_pinned.sign(manifest, comment("brevanta")));
        const auto slowBoth = QStringLiteral(R"({"/%1": {"delay": 700}, "/%1.minisig": {"delay": 700}})").arg(kAppPath);
        const auto slowManifest = QStringLiteral(R"({"/%1": {"delay": 700}})").arg(kAppPath);
        for (const auto &[routes, released] : {std::pair{slowManifest, true}, std::pair{slowBoth, false}}) {
            publish(QStringLiteral("_routes.json"), routes.toUtf8());
            const auto catalog = service(QString::fromLatin1(m_pinned.publicKeyLine()), 1200ms);
            const auto report = std::make_shared<ReleaseReport>();
            QCOMPARE(fetch(*catalog, false, report).has_value(), released);
            if (!released)
                QCOMPARE(int(report->unverified.value(0).reason), int(ReleaseRefusal::missingSignature));
        }
    }

    // The real minisign program's signatures verify in the hub, in both of its forms.
    void minisignProgramSignaturesVerify_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("prehashed (minisign's default)") << QStringList();
        QTest::newRow("legacy (-l)") << QStringList{QStringLiteral("-l")};
    }
    void minisignProgramSignaturesVerify() {
        QFETCH(QStringList, options);
        QTemporaryDir keys;
        const QString pub = keys.filePath(QStringLiteral("vendor.pub"));
        const QString key = keys.filePath(QStringLiteral("vendor.key"));
        QProcess minisign;
        minisign.start(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                                                    QStringLiteral("-s"), key});
        QVERIFY2(minisign.waitForFinished(30000) && minisign.exitCode() == 0,
                 "minisign is needed (scripts/install-deps.sh installs it)");
        publish(kAppPath, manifestOf("2.1.0"));
        const QString manifestFile = m_site->contentDir() + u'/' + kAppPath;
        minisign.start(QStringLiteral("minisign"), QStringList{QStringLiteral("-S"), QStringLiteral("-s"), key,
                                                               QStringLiteral("-m"), manifestFile, QStringLiteral("-t"),
                                                               QStringLiteral("app=brevanta version=2.1.0 timestamp=1700000000")} +
                                                       options);
        QVERIFY(minisign.waitForFinished(30000));
        QCOMPARE(minisign.exitCode(), 0);
        const QByteArray signature = readFile(manifestFile + QStringLiteral(".minisig"));
        QCOMPARE(signature.split('\n').value(1).left(2), options.isEmpty() ? QByteArray("RU") : QByteArray("RW"));

        const QByteArray publicLine = readFile(pub).split('\n').value(1);
        const auto catalog = service(QString::fromLatin1(MinisignKey().publicKeyLine() + ';' + publicLine));
        const auto report = std::make_shared<ReleaseReport>();
        QCOMPARE(fetch(*catalog, false, report)->version(), QStringLiteral("2.1.0"));
        QVERIFY(report->unverified.isEmpty());
        QCOMPARE(catalog->verifier()->newestTimestamp(QStringLiteral("brevanta")), std::optional<qint64>(1700000000));
    }

    // The reader takes minisign's file layout and nothing else.
    void signatureFileForms_data() {
        const MinisignKey key;
        const QByteArray good = key.sign("manifest", "app=a version=1 timestamp=1");
        const QList<QByteArray> part = good.split('\n');
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("reads");
        QTest::newRow("as minisign writes it") << good << true;
        QTest::newRow("no line end after the last line") << good.chopped(1) << true;
        QTest::newRow("empty untrusted comment") << lines({QByteArray("untrusted comment: "), part[1], part[2], part[3]}) << true;
        QTest::newRow("an empty line after the last") << good + '\n' << false;
        QTest::newRow("a fifth line") << good + "more\n" << false;
        QTest::newRow("three lines") << lines({part[0], part[1], part[2]}) << false;
        QTest::newRow("no untrusted comment prefix") << lines({QByteArray("comment: x"), part[1], part[2], part[3]}) << false;
        QTest::newRow("no trusted comment prefix")
            << lines({part[0], part[1], QByteArray(part[2]).replace("trusted comment: ", "trusted: "), part[3]}) << false;
        QTest::newRow("space before the signature") << lines({part[0], " " + part[1], part[2], part[3]}) << false;
        QTest::newRow("signature without its padding") << lines({part[0], part[1].chopped(1), part[2], part[3]}) << false;
        QByteArray noncanonical = part[3];
        // The last character before "==" carries four bits that are not part of the 64 bytes.
        noncanonical[noncanonical.size() - 3] = noncanonical[noncanonical.size() - 3] == 'A' ? 'B' : 'A';
        const bool sameBits = QByteArray::fromBase64(noncanonical) == QByteArray::fromBase64(part[3]);
        if (sameBits)
            QTest::newRow("global signature with stray bits") << lines({part[0], part[1], part[2], noncanonical}) << false;
        QByteArray otherAlgorithm = QByteArray::fromBase64(part[1]);
        otherAlgorithm[1] = 'X';
        QTest::newRow("unknown algorithm") << lines({part[0], otherAlgorithm.toBase64(), part[2], part[3]}) << false;
        QTest::newRow("signature too short") << lines({part[0], QByteArray::fromBase64(part[1]).chopped(1).toBase64(), part[2], part[3]}) << false;
        QTest::newRow("too large") << lines({part[0] + QByteArray(minisign::maxSignatureFileSize, 'x'), part[1], part[2], part[3]})
                                   << false;
        // libsodium 1.0.18 decodes any byte above 0x7F as "/": the same signature spelt another way.
        for (int n = 0;; ++n) {
            const QList<QByteArray> other = key.sign("manifest " + QByteArray::number(n), "app=a version=1 timestamp=1").split('\n');
            if (const qsizetype slash = other[3].indexOf('/'); slash >= 0) {
                QByteArray spelt = other[3];
                spelt[slash] = '\x8d';
                QTest::newRow("a byte above 0x7F for a \"/\"") << lines({other[0], other[1], other[2], spelt}) << false;
                break;
            }
        }
    }
    void signatureFileForms() {
        QFETCH(QByteArray, file);
        QFETCH(bool, reads);
        QCOMPARE(minisign::parseSignature(file).has_value(), reads);
    }

    void trustedCommentFields_data() {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<QString>("app");  // null: refused
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("timestamp");
        QTest::newRow("the three fields") << QByteArray("app=brevanta version=2.1.0 timestamp=1700000000") << "brevanta"
                                          << "2.1.0" << qint64(1700000000);
        QTest::newRow("any order, other fields, more spaces")
            << QByteArray("  timestamp=5  file=latest.json hashed version=1.0.0-rc.1+7 app=quendra-core ") << "quendra-core"
            << "1.0.0-rc.1+7" << qint64(5);
        QTest::newRow("leading zeros") << QByteArray("app=a version=1 timestamp=0000000000000000000042") << "a" << "1" << qint64(42);
        QTest::newRow("value with =") << QByteArray("app=a=b version=1 timestamp=1") << "a=b" << "1" << qint64(1);
        QTest::newRow("empty version") << QByteArray("app=a version= timestamp=1") << "a" << "" << qint64(1);
        QTest::newRow("minisign's own default") << QByteArray("timestamp:1700000000\tfile:latest.json\thashed") << QString()
                                                << QString() << qint64(0);
        QTest::newRow("no app") << QByteArray("version=1 timestamp=1") << QString() << QString() << qint64(0);
        QTest::newRow("version twice") << QByteArray("app=a version=1 version=2 timestamp=1") << QString() << QString() << qint64(0);
        QTest::newRow("timestamp not decimal") << QByteArray("app=a version=1 timestamp=0x10") << QString() << QString() << qint64(0);
        QTest::newRow("negative timestamp") << QByteArray("app=a version=1 timestamp=-1") << QString() << QString() << qint64(0);
        QTest::newRow("timestamp beyond 64 bits") << QByteArray("app=a version=1 timestamp=99999999999999999999") << QString()
                                                  << QString() << qint64(0);
        QTest::newRow("tab is no separator") << QByteArray("app=a\tversion=1 timestamp=1") << "a\tversion=1" << QString() << qint64(0);
        QTest::newRow("not UTF-8") << QByteArray("app=\xff version=1 timestamp=1") << QString() << QString() << qint64(0);
    }
    void trustedCommentFields() {
        QFETCH(QByteArray, comment);
        QFETCH(QString, app);
        QFETCH(QString, version);
        QFETCH(qint64, timestamp);
        const std::optional<ReleaseStamp> stamp = detail::parseReleaseStamp(comment);
        if (app.isNull() || version.isNull()) {
            QCOMPARE(stamp, std::nullopt);
            return;
        }
        QCOMPARE(stamp, std::optional(ReleaseStamp{app, version, timestamp}));
    }
};

QTEST_GUILESS_MAIN(ReleaseSignaturesTest)
#include "tst_release_signatures.moc"
