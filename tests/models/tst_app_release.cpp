/*
 * Checks how a release manifest becomes an AppRelease, which manifests are refused and with which
 * kind of error, how download paths join a base address, and which installer names are accepted.
 * Qt Test fills a table from each function ending in _data and then runs the function of the same
 * name once per row. The manifest rows go as text through json::parseObject into
 * AppRelease::fromManifest, and the accessors or the raised error are compared with the row. The
 * tests share one constant base address and no changing state, so they can run in any order.
 */
#include "core/errors.h"
#include "models/app_release.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace quendra;

namespace {

// Ends without a slash, so "/d/Setup.exe" and "d/a.msi" must both come out with exactly one slash
// after the host.
const QString kBase = QStringLiteral("https://quendra.example");

}  // namespace

class AppReleaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Column names and types must match the QFETCH calls in the test function; a mismatch shows up
    // at run time, not when compiling.
    void parsesValidManifests_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("sha256");  // "<none>" when absent
        QTest::newRow("flat") << R"({"version":"2.1.0","downloadUrl":"/d/Setup.exe","filename":"Setup.exe"})"
                              << "2.1.0" << "https://quendra.example/d/Setup.exe" << "Setup.exe" << "<none>";
        // The digest keeps its letter case: "AB" goes in and "AB" comes out. The build and
        // published members are well typed here, so they do not stop the manifest from being read.
        QTest::newRow("flat with digest, build and published")
            << R"({"version":"2.1.0","downloadUrl":"d/a.msi","filename":"a.msi","sha256":"AB","build":12,"published":"2026-01-01"})"
            << "2.1.0" << "https://quendra.example/d/a.msi" << "a.msi" << "AB";
        // Only the version comes from the top level here: 2.0.0 beats the 1.9.0 inside windows,
        // while the address and file name are taken from the windows object.
        QTest::newRow("top-level version wins")
            << R"({"version":"2.0.0","windows":{"version":"1.9.0","downloadUrl":"https://cdn.example/x.exe","filename":"x.exe"}})"
            << "2.0.0" << "https://cdn.example/x.exe" << "x.exe" << "<none>";
        // A null version counts as absent, so the lookup goes on to windows and finds 1.9.0. An
        // empty mac object beside it changes nothing.
        QTest::newRow("version inside windows")
            << R"({"version":null,"windows":{"version":"1.9.0","downloadUrl":"x.zip","filename":"x.zip"},"mac":{}})"
            << "1.9.0" << "https://quendra.example/x.zip" << "x.zip" << "<none>";
        // The number 5 would be a type error for a published member at the top level, as a row
        // further down expects; inside windows it has no effect.
        QTest::newRow("published inside windows is not read")
            << R"({"windows":{"version":"1.0.0","downloadUrl":"x.exe","filename":"x.exe","published":5}})"
            << "1.0.0" << "https://quendra.example/x.exe" << "x.exe" << "<none>";
        QTest::newRow("null digest is absent")
            << R"({"version":"1","downloadUrl":"x.exe","filename":"Setup.EXE","sha256":null})"
            << "1" << "https://quendra.example/x.exe" << "Setup.EXE" << "<none>";
        // An empty text is a value and not a missing member, so it does not raise the error for a
        // missing version.
        QTest::newRow("empty version kept") << R"({"version":"","downloadUrl":"x.exe","filename":"x.exe"})"
                                            << "" << "https://quendra.example/x.exe" << "x.exe" << "<none>";
        QTest::newRow("null mac member with a windows object")
            << R"({"mac":null,"windows":{"version":"3.0.0","downloadUrl":"y.exe","filename":"y.exe"}})"
            << "3.0.0" << "https://quendra.example/y.exe" << "y.exe" << "<none>";
    }
    void parsesValidManifests() {
        QFETCH(QString, json);
        QFETCH(QString, version);
        QFETCH(QString, downloadUrl);
        QFETCH(QString, filename);
        QFETCH(QString, sha256);
        // The fetched variable json does not hide the namespace: a name in front of :: is looked
        // up among namespaces and types, not variables.
        const AppRelease release = AppRelease::fromManifest(json::parseObject(json), kBase);
        QCOMPARE(release.version(), version);
        QCOMPARE(release.downloadUrl(), downloadUrl);
        QCOMPARE(release.filename(), filename);
        // Folds the optional digest into one text, so rows with and without a digest share a
        // single comparison.
        QCOMPARE(release.sha256().value_or(QStringLiteral("<none>")), sha256);
    }

    void rejectsWithExactFormatMessages_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        const QString noPlatform = "No release for current platform in manifest.";
        const QString missing = "Manifest missing version, downloadUrl, or filename.";
        // A mac or windows member marks a manifest as split by platform. Without a windows object
        // such a manifest has no release to offer, even if it has a version at the top level.
        QTest::newRow("only mac") << R"({"mac":{"version":"1.0.0"}})" << noPlatform;
        QTest::newRow("windows null") << R"({"windows":null,"version":"1.0.0"})" << noPlatform;
        QTest::newRow("windows array") << R"({"windows":[]})" << noPlatform;
        QTest::newRow("no version") << R"({"downloadUrl":"x.exe","filename":"x.exe"})" << missing;
        QTest::newRow("null filename") << R"({"version":"1.0.0","downloadUrl":"x.exe","filename":null})" << missing;
        // Once a windows object is present, a top-level downloadUrl does not fill the gap. The
        // version is the member that may come from either place.
        QTest::newRow("no downloadUrl in windows")
            << R"({"version":"1.0.0","windows":{"filename":"x.exe"},"downloadUrl":"x.exe"})" << missing;
        QTest::newRow("wrong extension") << R"({"version":"1","downloadUrl":"x","filename":"setup.dmg"})"
                                         << "Installer setup.dmg is not for this platform.";
        // The message repeats the name untrimmed, hence two spaces: one belongs to the name, the
        // other to the sentence.
        QTest::newRow("trailing space") << R"({"version":"1","downloadUrl":"x","filename":"setup.exe "})"
                                        << "Installer setup.exe  is not for this platform.";
        QTest::newRow("empty filename") << R"({"version":"1","downloadUrl":"x","filename":""})"
                                        << "Installer  is not for this platform.";
    }
    void rejectsWithExactFormatMessages() {
        QFETCH(QString, json);
        QFETCH(QString, message);
        try {
            AppRelease::fromManifest(json::parseObject(json), kBase);
            // Reached when the manifest was accepted; without this line such a row would pass
            // without checking anything.
            QFAIL("no error raised");
        } catch (const TypeError &) {
            // Handlers are tried in order, so this one stands first to keep a type error from
            // being judged by the handler for format errors.
            QFAIL("a type error instead of a format error");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void rejectsWrongTypesAsTypeErrors_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("numeric version") << R"({"version":1,"downloadUrl":"x.exe","filename":"x.exe"})";
        QTest::newRow("numeric version in windows") << R"({"windows":{"version":1,"downloadUrl":"x.exe","filename":"x.exe"}})";
        QTest::newRow("array downloadUrl") << R"({"version":"1","downloadUrl":[],"filename":"x.exe"})";
        QTest::newRow("boolean filename") << R"({"version":"1","downloadUrl":"x","filename":true})";
        QTest::newRow("fractional build") << R"({"version":"1","downloadUrl":"x","filename":"x.exe","build":1.5})";
        // 1e3 equals 1000, yet it is refused: the way a number is written decides whether it
        // counts as an integer. The same holds for 3.0 in the next row.
        QTest::newRow("build with exponent") << R"({"version":"1","downloadUrl":"x","filename":"x.exe","build":1e3})";
        QTest::newRow("whole number written with fraction") << R"({"version":"1","downloadUrl":"x","filename":"x.exe","build":3.0})";
        QTest::newRow("numeric digest") << R"({"version":"1","downloadUrl":"x","filename":"x.exe","sha256":12})";
        // The top-level member is checked even though the release itself is described inside
        // windows.
        QTest::newRow("numeric published at top level")
            << R"({"published":5,"windows":{"version":"1","downloadUrl":"x","filename":"x.exe"}})";
    }
    void rejectsWrongTypesAsTypeErrors() {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(TypeError, AppRelease::fromManifest(json::parseObject(json), kBase));
    }

    void resolvesUrls_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute https") << "https://a.example" << "https://b.example/x" << "https://b.example/x";
        QTest::newRow("absolute http") << "https://a.example" << "http://b.example/x" << "http://b.example/x";
        QTest::newRow("rooted, plain base") << "https://a.example" << "/d/x.exe" << "https://a.example/d/x.exe";
        QTest::newRow("bare, plain base") << "https://a.example" << "d/x.exe" << "https://a.example/d/x.exe";
        QTest::newRow("rooted, slash base") << "https://a.example/" << "/d/x.exe" << "https://a.example/d/x.exe";
        QTest::newRow("bare, slash base") << "https://a.example/" << "d/x.exe" << "https://a.example/d/x.exe";
        QTest::newRow("only one slash dropped") << "https://a.example//" << "x" << "https://a.example//x";
        QTest::newRow("capital scheme is relative") << "https://a.example" << "HTTPS://b.example/x" << "https://a.example/HTTPS://b.example/x";
        QTest::newRow("empty path") << "https://a.example" << "" << "https://a.example/";
        // Plain joining of texts: the dots, the space and the query stay as they were written.
        QTest::newRow("no normalisation") << "https://a.example/base" << "../x y?q=1" << "https://a.example/base/../x y?q=1";
    }
    void resolvesUrls() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(detail::resolveUrl(base, path), expected);
    }

    void judgesInstallerFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exe") << "Setup.exe" << true;
        QTest::newRow("EXE") << "Setup.EXE" << true;
        QTest::newRow("msi") << "a.Msi" << true;
        QTest::newRow("zip") << "a.zip" << true;
        // Nothing has to stand before the dot; the ending alone decides.
        QTest::newRow("bare extension") << ".exe" << true;
        QTest::newRow("dmg") << "a.dmg" << false;
        QTest::newRow("trailing space") << "a.exe " << false;
        QTest::newRow("short") << "exe" << false;
        QTest::newRow("empty") << "" << false;
        // The extension has to be at the very end, so neither a later extension nor a trailing
        // space is forgiven.
        QTest::newRow("exe inside the name") << "a.exe.txt" << false;
    }
    void judgesInstallerFileNames() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(AppRelease::isFilenameForCurrentPlatform(name), accepted);
    }
};

QTEST_GUILESS_MAIN(AppReleaseTest)
#include "tst_app_release.moc"
