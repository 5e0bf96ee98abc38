/*
 * Checks how a catalog document becomes a Catalog with its CatalogEntry items: defaults, address
 * joining, document order, derived flags and the documents that are refused. Most tests build a
 * small JSON text, pass it through the local parse helper and look at the catalog or its first
 * entry; two read a whole document, one from a fixture on disk and one from the program's
 * resources. The vendor site given to Catalog::fromJson is the base address when the document
 * names none. No state passes from one test to another.
 */
#include "core/errors.h"
#include "core/site.h"
#include "models/catalog_entry.h"

#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace quendra;

namespace {

// Has no trailing slash, which is why the address expected for an empty path is written as kSite +
// "/".
const QString kSite = QStringLiteral("https://vendor.example");

// Both steps can throw, the text parser and the catalog reader, so a test that expects a failure
// may see the error of either.
Catalog parse(const QString &json) { return Catalog::fromJson(json::parseObject(json), kSite); }

// The entry is inserted as raw JSON text and not built from values, which lets rows hold wrong
// types and missing members.
QString withApp(const QString &entry) { return QStringLiteral(R"({"apps":[%1]})").arg(entry); }

}  // namespace

class CatalogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyDocumentUsesTheVendorSite() {
        const Catalog catalog = parse("{}");
        QCOMPARE(catalog.baseUrl(), kSite);
        QVERIFY(catalog.apps().isEmpty());
        // Starts from an empty object and not from a default Json, which would be null.
        QCOMPARE(Catalog::fromJson(Json::object(), site::vendorSiteUrl()).baseUrl(), site::vendorSiteUrl());
    }

    void readsAFullEntry() {
        // QUENDRA_TEST_FIXTURES_DIR has to be a string literal set by the build, because it is
        // joined to the path while compiling.
        QFile fixture(QStringLiteral(QUENDRA_TEST_FIXTURES_DIR "/models/fixtures/full_catalog.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const Catalog catalog = parse(QString::fromUtf8(fixture.readAll()));
        // The base address keeps its trailing slash here, while the addresses built from it still
        // have a single slash after the host.
        QCOMPARE(catalog.baseUrl(), "https://cdn.example/");
        QCOMPARE(catalog.apps().size(), 1);
        // A reference into the catalog, valid because the catalog is a local that outlives it.
        const CatalogEntry &e = catalog.apps().first();
        QCOMPARE(e.id(), "brevanta");
        QCOMPARE(e.name(), "Brevanta");
        QCOMPARE(e.tagline(), "Roadmaps");
        QCOMPARE(e.iconUrl(), "https://cdn.example/icons/b.svg");
        QCOMPARE(e.productUrl(), "https://brevanta.example");
        QCOMPARE(e.latestManifestUrl().value(), "https://cdn.example/downloads/brevanta/latest.json");
        // The surrounding spaces are part of the expected value: the text is handed on untrimmed.
        QCOMPARE(e.registryGuid().value(), " {ABC} ");
        QCOMPARE(e.executable().value(), "Brevanta.exe");
        // The list is expected as texts throughout; "7", "true" and "null" are also what
        // json::toText gives for a number, a boolean and a null.
        QCOMPARE(e.searchFolders(), QStringList({"Brevanta", "7", "true", "null"}));
        QCOMPARE(e.bundleName().value(), "Brevanta.app");
        QVERIFY(!e.comingSoon());
        QVERIFY(e.hasDesktopInstaller());
        QVERIFY(e.supportsWindowsPathDetection());
    }

    void appliesDefaults() {
        // Copies the entry, because the temporary Catalog is gone at the end of this statement and
        // a reference into it could dangle.
        const CatalogEntry e = parse(withApp(R"({"id":"a","name":"A","tagline":null,"windows":null,"mac":null})")).apps().first();
        QCOMPARE(e.tagline(), "");
        // A missing path is joined like an empty one, so the result is the base with a slash and
        // not an empty text. A missing latestManifest differs: it stays without a value.
        QCOMPARE(e.iconUrl(), kSite + "/");
        QCOMPARE(e.productUrl(), kSite + "/");
        QVERIFY(!e.latestManifestUrl().has_value());
        QVERIFY(!e.comingSoon());
        QVERIFY(!e.registryGuid().has_value());
        QVERIFY(!e.executable().has_value());
        QVERIFY(e.searchFolders().isEmpty());
        QVERIFY(!e.bundleName().has_value());
        QVERIFY(!e.hasDesktopInstaller());
        QVERIFY(!e.supportsWindowsPathDetection());
    }

    void keepsDocumentOrder() {
        // The id "b" appears twice on purpose: entries are neither sorted nor merged, so the third
        // one keeps its own name, B2.
        const Catalog catalog = parse(R"({"apps":[{"id":"b","name":"B"},{"id":"a","name":"A"},{"id":"b","name":"B2"}]})");
        QCOMPARE(catalog.apps().size(), 3);
        QCOMPARE(catalog.apps()[0].id(), "b");
        QCOMPARE(catalog.apps()[1].id(), "a");
        QCOMPARE(catalog.apps()[2].name(), "B2");
    }

    void derivedFlags_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("pathDetection");
        QTest::newRow("empty manifest") << R"({"id":"a","name":"A","latestManifest":""})" << false << false;
        // A manifest alone would give an installer, as the next row shows; comingSoon overrides
        // it.
        QTest::newRow("coming soon with manifest") << R"({"id":"a","name":"A","latestManifest":"/m.json","comingSoon":true})" << false << false;
        QTest::newRow("manifest") << R"({"id":"a","name":"A","latestManifest":"/m.json","comingSoon":false})" << true << false;
        QTest::newRow("empty executable") << R"({"id":"a","name":"A","windows":{"executable":"","searchFolders":["X"]}})" << false << false;
        QTest::newRow("no folders") << R"({"id":"a","name":"A","windows":{"executable":"a.exe","searchFolders":[]}})" << false << false;
        // The list has one element, but an empty text does not count as a folder, so path
        // detection stays off.
        QTest::newRow("folders only empty texts") << R"({"id":"a","name":"A","windows":{"executable":"a.exe","searchFolders":[""]}})" << false << false;
        // A searchFolders of the wrong type is read as no folders and raises no error, unlike a
        // wrong type for executable or for windows itself.
        QTest::newRow("folders as a string") << R"({"id":"a","name":"A","windows":{"executable":"a.exe","searchFolders":"X"}})" << false << false;
        QTest::newRow("folders as an object") << R"({"id":"a","name":"A","windows":{"executable":"a.exe","searchFolders":{"a":1}}})" << false << false;
        // Path detection needs both a non-empty executable and at least one non-empty folder; it
        // does not need a manifest.
        QTest::newRow("path detection") << R"({"id":"a","name":"A","windows":{"executable":"a.exe","searchFolders":["X"]}})" << false << true;
    }
    void derivedFlags() {
        QFETCH(QString, entry);
        QFETCH(bool, installer);
        QFETCH(bool, pathDetection);
        const CatalogEntry e = parse(withApp(entry)).apps().first();
        QCOMPARE(e.hasDesktopInstaller(), installer);
        QCOMPARE(e.supportsWindowsPathDetection(), pathDetection);
    }

    void resolvesIconPaths_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("iconPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slash base, rooted") << "https://c.example/" << "/i/a.png" << "https://c.example/i/a.png";
        QTest::newRow("slash base, bare") << "https://c.example/" << "i/a.png" << "https://c.example/i/a.png";
        QTest::newRow("absolute") << "https://c.example/" << "https://img.example/a.svg" << "https://img.example/a.svg";
    }
    void resolvesIconPaths() {
        QFETCH(QString, base);
        QFETCH(QString, iconPath);
        QFETCH(QString, expected);
        // Giving both texts to one arg call replaces %1 and %2 in a single pass, so a percent sign
        // in the first cannot be taken for a place marker. Nothing is escaped, so rows must avoid
        // quotes and backslashes.
        const Catalog catalog = parse(QStringLiteral(R"({"baseUrl":"%1","apps":[{"id":"a","name":"A","iconPath":"%2"}]})").arg(base, iconPath));
        QCOMPARE(catalog.apps().first().iconUrl(), expected);
    }

    void rejectsInvalidDocuments_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("version as string") << R"({"version":"3"})";
        QTest::newRow("version with fraction") << R"({"version":3.5})";
        // The value is whole, but a number written with a fraction or an exponent is no integer to
        // json::optionalInteger either.
        QTest::newRow("version written 3.0") << R"({"version":3.0})";
        QTest::newRow("version with exponent") << R"({"version":3e0})";
        QTest::newRow("apps not an array") << R"({"apps":{}})";
        QTest::newRow("app not an object") << R"({"apps":["a"]})";
        QTest::newRow("baseUrl a number") << R"({"baseUrl":1})";
        // One bad entry refuses the whole document; the valid first entry is not kept.
        QTest::newRow("second entry without id") << R"({"apps":[{"id":"a","name":"A"},{"name":"B"}]})";
        QTest::newRow("missing name") << withApp(R"({"id":"a"})");
        // For a required member null is as bad as a missing one, while for optional members null
        // simply means absent.
        QTest::newRow("null id") << withApp(R"({"id":null,"name":"A"})");
        QTest::newRow("numeric id") << withApp(R"({"id":1,"name":"A"})");
        QTest::newRow("comingSoon as string") << withApp(R"({"id":"a","name":"A","comingSoon":"true"})");
        QTest::newRow("tagline as number") << withApp(R"({"id":"a","name":"A","tagline":5})");
        QTest::newRow("iconPath as array") << withApp(R"({"id":"a","name":"A","iconPath":[]})");
        QTest::newRow("productUrl as bool") << withApp(R"({"id":"a","name":"A","productUrl":false})");
        QTest::newRow("latestManifest as number") << withApp(R"({"id":"a","name":"A","latestManifest":1})");
        QTest::newRow("windows as array") << withApp(R"({"id":"a","name":"A","windows":[]})");
        QTest::newRow("registryGuid as number") << withApp(R"({"id":"a","name":"A","windows":{"registryGuid":1}})");
        QTest::newRow("executable as object") << withApp(R"({"id":"a","name":"A","windows":{"executable":{}}})");
        QTest::newRow("mac as string") << withApp(R"({"id":"a","name":"A","mac":"x"})");
        QTest::newRow("bundleName as number") << withApp(R"({"id":"a","name":"A","mac":{"bundleName":2}})");
        // The mac members are checked for their type even where the rest of the entry is valid.
        QTest::newRow("mac downloadUrl as number") << withApp(R"({"id":"a","name":"A","mac":{"downloadUrl":2}})");
        QTest::newRow("mac filename as bool") << withApp(R"({"id":"a","name":"A","mac":{"filename":true}})");
        QTest::newRow("mac sha256 as array") << withApp(R"({"id":"a","name":"A","mac":{"sha256":[]}})");
    }
    void rejectsInvalidDocuments() {
        QFETCH(QString, json);
        // Passes for Error and the types derived from it, so the rows do not pin down which kind
        // of error is raised.
        QVERIFY_THROWS_EXCEPTION(Error, parse(json));
    }

    void acceptsNullsAsAbsent() {
        const Catalog catalog = parse(R"({"baseUrl":null,"version":null,"apps":null})");
        QCOMPARE(catalog.baseUrl(), kSite);
        QVERIFY(catalog.apps().isEmpty());
    }

    void builtInCatalogIsValid() {
        // The ":/" prefix reads from Qt resources, so the catalog has to be linked into this test
        // program or opening it fails.
        QFile file(":/assets/catalog/default_catalog.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Catalog catalog = Catalog::fromJson(json::parseObject(QString::fromUtf8(file.readAll())), kSite);
        // Parsing alone would not be enough: a document without apps is valid too and gives an
        // empty list.
        QVERIFY(!catalog.apps().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CatalogTest)
#include "tst_catalog.moc"
