#include "core/errors.h"
#include "models/app_release.h"
#include "models/version.h"

#include <QTest>

using namespace quendra;

class VersionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesOnlyWholeVersions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("plain") << "1.2.3" << true << "1.2.3";
        QTest::newRow("leading zeros") << "01.02.003" << true << "1.2.3";
        QTest::newRow("pre-release and build") << "1.0.0-alpha.1+build.7" << true << "1.0.0-alpha.1+build.7";
        QTest::newRow("hyphen identifiers") << "1.0.0-x-y.--" << true << "1.0.0-x-y.--";
        QTest::newRow("largest 64-bit part") << "9223372036854775807.0.0" << true << "9223372036854775807.0.0";
        QTest::newRow("part beyond 64 bits") << "9223372036854775808.0.0" << false << "";
        QTest::newRow("two numbers") << "1.2" << false << "";
        QTest::newRow("four numbers") << "1.2.3.4" << false << "";
        QTest::newRow("leading v") << "v1.2.3" << false << "";
        QTest::newRow("leading space") << " 1.2.3" << false << "";
        QTest::newRow("trailing newline") << "1.2.3\n" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("empty pre-release identifier") << "1.2.3-a..b" << false << "";
        QTest::newRow("empty build") << "1.2.3+" << false << "";
        QTest::newRow("empty pre-release") << "1.2.3-" << false << "";
        QTest::newRow("empty pre-release before build") << "1.2.3-+b" << false << "";
        QTest::newRow("trailing dot in build") << "1.2.3+b." << false << "";
        QTest::newRow("second plus") << "1.2.3+b+c" << false << "";
        QTest::newRow("empty middle number") << "1..3" << false << "";
        QTest::newRow("build with hyphens, no pre-release") << "1.2.3+b-c.-" << true << "1.2.3+b-c.-";
        QTest::newRow("other character in pre-release") << "1.2.3-a_b" << false << "";
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("1.2.\u0663") << false << "";
        QTest::newRow("negative") << "-1.2.3" << false << "";
    }
    void parsesOnlyWholeVersions() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, normalised);
        if (valid) {
            QCOMPARE(Version::parse(text).toString(), normalised);
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatError, Version::parse(text));
        }
    }

    void ranksInOrder() {
        // Each version ranks strictly above the one before it.
        const QStringList chain{
            "0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
            "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+10.a",
            "1.0.0+a", "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
        for (qsizetype i = 1; i < chain.size(); ++i) {
            const Version lower = Version::parse(chain[i - 1]);
            const Version higher = Version::parse(chain[i]);
            QVERIFY2(higher.isGreaterThan(lower), qPrintable(chain[i] + " > " + chain[i - 1]));
            QVERIFY2(!lower.isGreaterThan(higher), qPrintable(chain[i - 1] + " !> " + chain[i]));
            QVERIFY(higher.isAtLeast(lower));
            QVERIFY(!lower.isAtLeast(higher));
        }
    }

    void equalVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("leading zeros") << "01.2.3" << "1.2.3";
        QTest::newRow("numeric identifier with zeros") << "1.0.0-rc.01" << "1.0.0-rc.1";
        QTest::newRow("same build") << "1.0.0+5" << "1.0.0+5";
    }
    void equalVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QVERIFY(Version::parse(a) == Version::parse(b));
        QVERIFY(Version::parse(a).isAtLeast(Version::parse(b)));
        QVERIFY(!Version::parse(a).isGreaterThan(Version::parse(b)));
    }

    void numberAndTextIdentifiersDiffer() {
        // A number ranks below a text, and text compares by character codes.
        QVERIFY(Version::parse("1.0.0-Z").isGreaterThan(Version::parse("1.0.0-999")));
        QVERIFY(Version::parse("1.0.0-a").isGreaterThan(Version::parse("1.0.0-Z")));
        // Identifiers too long for 64 bits stay text.
        QVERIFY(Version::parse("1.0.0-99999999999999999999").isGreaterThan(Version::parse("1.0.0-5")));
    }

    void semverNeverFails_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("valid") << "2.1.0+17" << "2.1.0+17";
        QTest::newRow("two numbers") << "1.2" << "0.0.0";
        QTest::newRow("four numbers") << "1.2.3.4" << "0.0.0";
        QTest::newRow("leading v") << "v1.2.3" << "0.0.0";
        QTest::newRow("leading space") << " 1.2.3" << "0.0.0";
        QTest::newRow("empty") << "" << "0.0.0";
    }
    void semverNeverFails() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const AppRelease release(text, "https://x.example/a.exe", "a.exe", std::nullopt);
        QCOMPARE(release.semver().toString(), expected);
    }
};

QTEST_GUILESS_MAIN(VersionTest)
#include "tst_version.moc"
