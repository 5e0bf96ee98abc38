// Release signatures checked with the libsodium the build links, on every platform the hub is
// built for (here and under Wine): signatures the minisign program made with the demo key.

#include "core/minisign.h"
#include "platform/preferences.h"
#include "services/release_verifier.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quendra;

namespace {

const QByteArray kDemoKey = "RWQafVDELek9WIm6Zxen44ybUofejwyxES/OrXVsTkUOM9pHH9ZXiMpt";
const QByteArray kManifest =
    R"({"version":"2.1.0","downloadUrl":"/downloads/brevanta/Setup.exe","filename":"Setup.exe","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})";
// minisign -S -s demo-release.key -m manifest.json -t "app=brevanta version=2.1.0 timestamp=1700000000" (-l)
const QByteArray kPrehashed =
    "untrusted comment: demo key\n"
    "RUQafVDELek9WILhjQtEMsCthiL8JqBW/iFVsfsGGYUQwFKeEzIl6ISpg1UtBvwaKoUcMbiukpOYScX3nsGPbCCNe94HlGRQTQo=\n"
    "trusted comment: app=brevanta version=2.1.0 timestamp=1700000000\n"
    "9/tSx4300ft3ILZi7WDoCKhWWtaYAIq+1WNykGWQSP61ypBSXCCsy/ZbkSPB+QVgTq5c+ltNGYkkln1e1daLDw==\n";
const QByteArray kLegacy =
    "untrusted comment: demo key\n"
    "RWQafVDELek9WLLmdV3HhZwqI7BeZwxBrV2gTH+aYKMqO1rrCKVuM+57HIZdSQYuGsEvGf8dgfkfgchgzXXUT0r0uPJf4Mf2UQM=\n"
    "trusted comment: app=brevanta version=2.1.0 timestamp=1700000000\n"
    "ULLxbJ3xKI+Ud+aWWGKaw/lrQ+C2xe5THNMuCmHvu+xxKXcugQbmwrDAuvPLuT0nqeHRlVIN9ux75YX2LdEoAQ==\n";

}  // namespace

class SignatureChecksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void minisignSignaturesOfTheDemoKey_data() {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<int>("expected");  // -1: verified, else a ReleaseRefusal
        QTest::newRow("prehashed") << kPrehashed << kManifest << -1;
        QTest::newRow("legacy") << kLegacy << kManifest << -1;
        QByteArray changed = kManifest;
        changed.replace("2.1.0", "2.1.1");
        QTest::newRow("prehashed, manifest changed") << kPrehashed << changed << int(ReleaseRefusal::badSignature);
        QTest::newRow("legacy, manifest changed") << kLegacy << changed << int(ReleaseRefusal::badSignature);
        QTest::newRow("trusted comment changed")
            << QByteArray(kPrehashed).replace("timestamp=1700000000", "timestamp=1800000000") << kManifest
            << int(ReleaseRefusal::badSignature);
    }
    void minisignSignaturesOfTheDemoKey() {
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, manifest);
        QFETCH(int, expected);
        QTemporaryDir dir;
        ReleaseVerifier verifier(QString::fromLatin1(kDemoKey),
                                 std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini"))));
        const auto checked = verifier.checkSignature(manifest, signature);
        if (expected >= 0) {
            QVERIFY(std::holds_alternative<ReleaseRefusal>(checked));
            QCOMPARE(int(std::get<ReleaseRefusal>(checked)), expected);
            return;
        }
        QVERIFY(std::holds_alternative<ReleaseStamp>(checked));
        QCOMPARE(std::get<ReleaseStamp>(checked),
                 (ReleaseStamp{QStringLiteral("brevanta"), QStringLiteral("2.1.0"), 1700000000}));
        QCOMPARE(minisign::keyIdText(minisign::parseSignature(signature)->keyId), QStringLiteral("583DE92DC4507D1A"));
    }
};

QTEST_GUILESS_MAIN(SignatureChecksTest)
#include "tst_signature_checks.moc"
