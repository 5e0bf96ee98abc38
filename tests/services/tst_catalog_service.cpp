/*
 * Checks what the catalog service makes of catalogs, app manifests and the hub's own manifest
 * fetched over HTTP, and that it falls back to the built-in catalog or to no release. Most tests
 * publish files on a shared vendor site, note the length of its request log, run the service, and
 * compare both the result and the requests made since. init() clears the shared paths before every
 * test and data row, so nothing published there carries over. Tests that need a stalled body, a
 * chosen content type or an odd status use a small server in this process instead. Service calls
 * are coroutines, and QCoro::waitFor runs the event loop until each one ends.
 */
#include "core/errors.h"
#include "services/catalog_service.h"
#include "support/tiny_http_server.h"
#include "support/vendor_site.h"

#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace quendra;
using namespace quendra::test;
using namespace std::chrono_literals;

namespace {

const QString kCatalogPath = QStringLiteral("downloads/quendra-core/catalog.json");
const QString kHubManifestPath = QStringLiteral("downloads/quendra-core/latest.json");
const QString kAppManifestPath = QStringLiteral("downloads/orrin/latest.json");
// A different host from the test site, so an expected download address shows that it was resolved
// against this base and not against the manifest's own address.
const QString kCdnBase = QStringLiteral("https://cdn.quendra.example/files");
// Compared as a list, so the order of the built-in entries counts as well as their ids.
const QStringList kBuiltInIds{QStringLiteral("brevanta"), QStringLiteral("drennik"), QStringLiteral("solvery")};

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(QUENDRA_TEST_FIXTURES_DIR "/services/fixtures/") + name);
    // Ends the whole run. Carrying on would yield a null array, which the catalog test takes to
    // mean that no document is on the site, and a fallback row could then pass for the wrong
    // reason.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QStringList idsOf(const Catalog &catalog) {
    QStringList ids;
    for (const CatalogEntry &entry : catalog.apps())
        ids << entry.id();
    return ids;
}

// Only the manifest address varies between callers; nullopt makes an entry that names no manifest.
CatalogEntry entryWithManifest(std::optional<QString> manifestUrl) {
    CatalogEntry::Fields fields;
    fields.id = QStringLiteral("orrin");
    fields.name = QStringLiteral("Orrin");
    fields.latestManifestUrl = std::move(manifestUrl);
    return CatalogEntry(std::move(fields));
}

// The message of the error the task ends with; nullopt when it ends normally. (QCoro::waitFor
// itself never returns when the awaited task throws.)
template <typename T>
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task) {
    // The task was taken by value, so this coroutine's frame keeps it alive while suspended. Only
    // Error is turned into a message; an exception of another type still leaves through the
    // returned task.
    try {
        co_await task;
    } catch (const Error &error) {
        co_return error.message();
    }
    co_return std::nullopt;
}

// The name goes in as raw bytes, which lets a caller supply it in any charset. Nothing is escaped,
// so it must not hold a quote or a backslash.
QByteArray catalogNamed(const QByteArray &name) {
    return "{\"apps\":[{\"id\":\"orrin\",\"name\":\"" + name + "\"}]}";
}

}  // namespace

class CatalogServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VendorSite> m_site;

    void publish(const QString &path, const QByteArray &content) { m_site->writeFile(path, content); }
    // The result of remove() is ignored, so a path that was never published may be passed; init()
    // depends on that.
    void unpublish(const QString &path) { QFile::remove(m_site->contentDir() + u'/' + path); }

    // The same content served on this machine's network address: plain http there counts as
    // coming over the network.
    VendorSite siteOnTheNetwork() const {
        // Both servers read the same content directory, so a single publish() changes what either
        // of them serves.
        return VendorSite(VendorSite::Options{m_site->contentDir(), 0, false, {}, 0, networkAddress()});
    }

    std::shared_ptr<CatalogService> serviceFor(const QString &siteUrl, QString runningVersion = QStringLiteral("1.4.0")) {
        // The callback holds its own copy of the version, since the service calls it after this
        // function has returned.
        return std::make_shared<CatalogService>(10s, siteUrl, [runningVersion] { return runningVersion; });
    }

private Q_SLOTS:
    void initTestCase() { m_site = std::make_unique<VendorSite>(); }
    void cleanupTestCase() { m_site.reset(); }
    // Runs before each data row too. Resetting the routes to an empty object stops a redirect,
    // chunked reply or extra header set up by one row from reaching the next.
    void init() {
        unpublish(kCatalogPath);
        unpublish(kHubManifestPath);
        unpublish(kAppManifestPath);
        publish(QStringLiteral("_routes.json"), "{}");
    }

    void fetchCatalogFromSiteOrBuiltIn_data() {
        QTest::addColumn<QByteArray>("document");  // null: not on the site
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("remote document") << fixture(QStringLiteral("remote_catalog.json")) << true
                                         << QStringList{QStringLiteral("orrin"), QStringLiteral("pellam")};
        // Members the hub ignores may hold values other readers take: the document is read.
        QTest::newRow("ignored members beyond a double and with an unpaired surrogate")
            << fixture(QStringLiteral("remote_catalog.json"))
                   .replace("\"version\": 2,", R"("version": 2, "downloads": 1e400, "note": "\udc00",)")
                   .replace("\"id\": \"orrin\",", R"("id": "orrin", "size": -1e999, "x-\ud800": true,)")
            << true << QStringList{QStringLiteral("orrin"), QStringLiteral("pellam")};
        // A null array means that nothing is published, unlike the empty body further down.
        QTest::newRow("404") << QByteArray() << false << kBuiltInIds;
        // One bad entry rejects the whole document: the result is the built-in catalog, not a
        // remote one with the remaining entries.
        QTest::newRow("second entry without id")
            << fixture(QStringLiteral("catalog_second_entry_without_id.json")) << false << kBuiltInIds;
        QTest::newRow("malformed JSON") << QByteArray("{\"apps\": [") << false << kBuiltInIds;
        QTest::newRow("top level is an array") << QByteArray("[{\"apps\": []}]") << false << kBuiltInIds;
        // Empty but not null, so a file of zero bytes is published and the site answers with it.
        QTest::newRow("empty body") << QByteArray("") << false << kBuiltInIds;
        // A valid document, padded past the 4 MiB any catalog may have.
        const QByteArray padded = fixture(QStringLiteral("remote_catalog.json")).replace("{", "{" + QByteArray(4 << 20, ' '));
        // Blanks between JSON tokens are legal, so size is all that is wrong here. Each opening
        // brace gains 4 << 20 = 4194304 blanks, and a single such run plus the document's own
        // bytes already exceeds the limit.
        QTest::newRow("larger than 4 MiB") << padded << false << kBuiltInIds;
        // The "chunked:" prefix is a marker for the test body and never reaches the site. A
        // chunked reply carries no Content-Length, so the limit has to be applied to the bytes as
        // they arrive.
        QTest::newRow("larger than 4 MiB, size not announced") << QByteArray("chunked:") + padded << false << kBuiltInIds;
    }
    void fetchCatalogFromSiteOrBuiltIn() {
        QFETCH(QByteArray, document);
        QFETCH(bool, remote);
        QFETCH(QStringList, ids);
        // Drops the 8 characters of the marker and adds a route that makes the site send this path
        // in chunks.
        if (document.startsWith("chunked:")) {
            document = document.mid(8);
            publish(QStringLiteral("_routes.json"), "{\"/" + kCatalogPath.toUtf8() + "\": {\"chunked\": true}}");
        }
        if (!document.isNull())
            publish(kCatalogPath, document);
        // The log grows over the whole run, so only what follows this position belongs to the
        // current row.
        const qsizetype mark = m_site->requests().size();

        const auto service = serviceFor(m_site->url());
        const CatalogLoadResult result = QCoro::waitFor(service->fetchCatalog());

        QCOMPARE(result.source, remote ? CatalogSource::remote : CatalogSource::bundled);
        QCOMPARE(idsOf(result.catalog), ids);
        // Without a baseUrl of its own, either catalog is based on the vendor site.
        QCOMPARE(result.catalog.baseUrl(), m_site->url());
        QCOMPARE(result.catalog.apps().first().latestManifestUrl().value_or(QString()),
                 m_site->url() + u'/' + (remote ? kAppManifestPath : QStringLiteral("downloads/brevanta/latest.json")));
        // Exactly one request in every row: a failed fetch is not retried before the fallback.
        QCOMPARE(m_site->requests().mid(mark), QStringList{QStringLiteral("GET /") + kCatalogPath});
    }

    void builtInCatalogFailureReachesCaller_data() {
        QTest::addColumn<QString>("builtInPath");
        QTest::newRow("missing") << QStringLiteral(":/assets/catalog/no_such_catalog.json");
        QTest::newRow("invalid document")
            << QStringLiteral(QUENDRA_TEST_FIXTURES_DIR "/services/fixtures/invalid_built_in_catalog.json");
        QTest::newRow("not JSON")
            << QStringLiteral(QUENDRA_TEST_FIXTURES_DIR "/services/fixtures/built_in_catalog_not_json.json");
    }
    void builtInCatalogFailureReachesCaller() {
        QFETCH(QString, builtInPath);
        // The last argument replaces the built-in catalog. init() has removed the site's catalog,
        // so the fetch must turn to this broken one, and there is nothing left to fall back to.
        const auto service = std::make_shared<CatalogService>(
            10s, m_site->url(), [] { return QStringLiteral("1.0.0"); }, builtInPath);
        // Awaited through failureOf, because the expected exception would keep a direct waitFor
        // from ever returning.
        const std::optional<QString> failure = QCoro::waitFor(failureOf(service->fetchCatalog()));
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
    }

    void fetchLatestRelease_data() {
        QTest::addColumn<QByteArray>("manifest");  // null: not on the site
        QTest::addColumn<QString>("version");      // empty: no release
        QTest::addColumn<QString>("downloadUrl");
        // The leading slash does not lead back to the host's root: "/orrin/OrrinSetup.exe" is
        // appended to ".../files" and gives ".../files/orrin/OrrinSetup.exe", where ordinary URL
        // resolution would drop "/files".
        QTest::newRow("path against the catalog's base")
            << QByteArray("{\"version\":\"2.0.0\",\"downloadUrl\":\"/orrin/OrrinSetup.exe\",\"filename\":\"OrrinSetup.exe\"}")
            << "2.0.0" << kCdnBase + QStringLiteral("/orrin/OrrinSetup.exe");
        QTest::newRow("bare file name beside the base, not beside the manifest")
            << QByteArray("{\"version\":\"2.0.1\",\"downloadUrl\":\"OrrinSetup.exe\",\"filename\":\"OrrinSetup.exe\"}")
            << "2.0.1" << kCdnBase + QStringLiteral("/OrrinSetup.exe");
        // The "windows" member supplies the release, and a download address that is already
        // absolute is kept without the base.
        QTest::newRow("per-platform manifest")
            << QByteArray("{\"windows\":{\"version\":\"2.1.0\",\"downloadUrl\":\"https://dl.example/o.msi\",\"filename\":\"o.msi\"},\"mac\":{}}")
            << "2.1.0" << "https://dl.example/o.msi";
        // Complete and well formed, but a .dmg file is no release for this hub.
        QTest::newRow("installer for another platform")
            << QByteArray("{\"version\":\"2.0.0\",\"downloadUrl\":\"Orrin.dmg\",\"filename\":\"Orrin.dmg\"}") << "" << "";
        // The version has to be a JSON string; the number 2 is not converted to "2".
        QTest::newRow("version as a number")
            << QByteArray("{\"version\":2,\"downloadUrl\":\"o.exe\",\"filename\":\"o.exe\"}") << "" << "";
        QTest::newRow("only a mac release")
            << QByteArray("{\"mac\":{\"version\":\"2.0.0\",\"downloadUrl\":\"o.dmg\",\"filename\":\"o.dmg\"}}") << "" << "";
        QTest::newRow("ignored members beyond a double and with an unpaired surrogate")
            << QByteArray(R"({"version":"2.0.2","size":-1e999,"notes":"\ud800 fixed","downloadUrl":"o.exe","filename":"o.exe"})")
            << "2.0.2" << kCdnBase + QStringLiteral("/o.exe");
        QTest::newRow("top level is a string") << QByteArray("\"2.0.0\"") << "" << "";
        QTest::newRow("404") << QByteArray() << "" << "";
        QTest::newRow("larger than 4 MiB")
            << QByteArray("{\"version\":\"2.0.0\",\"downloadUrl\":\"o.exe\",\"filename\":\"o.exe\"}").replace("{", "{" + QByteArray(4 << 20, ' '))
            << "" << "";
    }
    void fetchLatestRelease() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, version);
        QFETCH(QString, downloadUrl);
        if (!manifest.isNull())
            publish(kAppManifestPath, manifest);

        const auto service = serviceFor(m_site->url());
        // The manifest is served by the test site while the base is the CDN, so the two possible
        // origins of a relative download address can be told apart.
        const std::optional<AppRelease> release = QCoro::waitFor(
            service->fetchLatestRelease(entryWithManifest(m_site->url() + u'/' + kAppManifestPath), kCdnBase));

        // An empty version column stands for "no release", so this one comparison covers the
        // accepted and the refused rows.
        QCOMPARE(release.has_value(), !version.isEmpty());
        if (release) {
            QCOMPARE(release->version(), version);
            QCOMPARE(release->downloadUrl(), downloadUrl);
        }
    }

    // A manifest address holding what strict parsing refuses is fetched the way the HTTP client
    // sends it, and its release is read.
    void manifestAddressesAreReadAsTheClientReadsThem_data() {
        QTest::addColumn<QString>("path");     // as the catalog names it, and as the file is named
        QTest::addColumn<QString>("request");  // as the site's log shows it
        QTest::newRow("space") << "m/space file.json" << "GET /m/space%20file.json";
        QTest::newRow("quotes and angle brackets") << "m/\"q\"<a>.json" << "GET /m/%22q%22%3Ca%3E.json";
        QTest::newRow("braces, caret, backtick, bar") << "m/{a}^`|.json" << "GET /m/%7Ba%7D%5E%60%7C.json";
        // The percent sign is followed by ".j", which is not a pair of hex digits, so it is no
        // escape and must itself be sent as %25.
        QTest::newRow("lone percent") << "m/100%.json" << "GET /m/100%25.json";
    }
    void manifestAddressesAreReadAsTheClientReadsThem() {
        QFETCH(QString, path);
        QFETCH(QString, request);
        // Published under the unescaped name, so the manifest is found only if the escaped request
        // decodes back to exactly this path.
        publish(path, R"({"version":"2.0.3","downloadUrl":"o.exe","filename":"o.exe"})");
        const qsizetype mark = m_site->requests().size();
        const auto service = serviceFor(m_site->url());
        const std::optional<AppRelease> release =
            QCoro::waitFor(service->fetchLatestRelease(entryWithManifest(m_site->url() + u'/' + path), kCdnBase));
        QVERIFY(release.has_value());
        QCOMPARE(release->version(), QStringLiteral("2.0.3"));
        QCOMPARE(m_site->requests().mid(mark), QStringList{request});
        // init() clears only the fixed paths, so this file has to be removed here.
        unpublish(path);
    }

    // A release vouches for an installer over plain http only when its manifest came from a
    // secure origin, every redirect included, and so did the catalog that named the manifest.
    // Plain http to this machine's network address stands for the network; its loopback
    // interface is secure, as https is.
    void releasesAreSecurelyNamedOnlyOverSecureOrigins_data() {
        QTest::addColumn<QString>("manifestFrom");
        QTest::addColumn<bool>("catalogSecure");
        QTest::addColumn<bool>("securelyNamed");
        QTest::newRow("both secure") << "loopback" << true << true;
        // The catalog's origin is handed in as a flag, so no catalog is fetched in this test.
        QTest::newRow("catalog over the network") << "loopback" << false << false;
        QTest::newRow("manifest over the network") << "network" << true << false;
        QTest::newRow("manifest redirected to the network") << "loopback, redirected to network" << true << false;
        // The last address is secure, but the first hop was not, and one insecure hop is enough to
        // lose the mark.
        QTest::newRow("manifest redirected from the network") << "network, redirected to loopback" << true << false;
    }
    void releasesAreSecurelyNamedOnlyOverSecureOrigins() {
        QFETCH(QString, manifestFrom);
        QFETCH(bool, catalogSecure);
        QFETCH(bool, securelyNamed);
        if (networkAddress().isEmpty())
            QSKIP("this machine has no network address besides loopback");
        VendorSite network = siteOnTheNetwork();
        const QByteArray manifest = R"({"version":"2.0.0","downloadUrl":"http://127.0.0.1/o.exe","filename":"o.exe","sha256":"ab"})";
        publish(kAppManifestPath, manifest);
        // The redirect needs a target of its own: the route applies to the manifest path on both
        // servers, so redirecting to that same path would only redirect again.
        publish(QStringLiteral("downloads/orrin/moved.json"), manifest);
        // "loopback, redirected to network" splits into two names, the first to ask and the second
        // to be sent to. A plain "network" gives one name, and then no route is written.
        const QStringList from = manifestFrom.split(QStringLiteral(", redirected to "));
        const auto siteOf = [&](const QString &name) { return name == QLatin1String("network") ? network.url() : m_site->url(); };
        if (from.size() == 2) {
            publish(QStringLiteral("_routes.json"), QStringLiteral(R"({"/%1": {"status": 302, "headers": {"Location": "%2/downloads/orrin/moved.json"}}})")
                                                        .arg(kAppManifestPath, siteOf(from[1]))
                                                        .toUtf8());
        }
        const auto service = serviceFor(m_site->url());
        const std::optional<AppRelease> release = QCoro::waitFor(service->fetchLatestRelease(
            entryWithManifest(siteOf(from[0]) + u'/' + kAppManifestPath), kCdnBase, nullptr, catalogSecure));
        // A release is found in every row; an insecure origin only clears the mark and does not
        // suppress the release.
        QVERIFY(release.has_value());
        QCOMPARE(release->securelyNamed(), securelyNamed);
    }

    // The catalog says where it came from; the built-in one is the hub's own, and the hub's own
    // manifest is judged by its own address.
    void catalogAndHubManifestTellWhereTheyCameFrom_data() {
        QTest::addColumn<QString>("siteFrom");
        QTest::addColumn<bool>("onSite");
        QTest::addColumn<bool>("secure");
        QTest::newRow("loopback") << "loopback" << true << true;
        QTest::newRow("network") << "network" << true << false;
        // With no catalog on the site the built-in one is used, and that counts as secure although
        // the site was asked over the network.
        QTest::newRow("network, built-in catalog") << "network" << false << true;
    }
    void catalogAndHubManifestTellWhereTheyCameFrom() {
        QFETCH(QString, siteFrom);
        QFETCH(bool, onSite);
        QFETCH(bool, secure);
        if (networkAddress().isEmpty())
            QSKIP("this machine has no network address besides loopback");
        VendorSite network = siteOnTheNetwork();
        if (onSite)
            publish(kCatalogPath, catalogNamed("Orrin"));
        // The service runs as 1.4.0 by default, so 9.0.0 is offered in each row and there is
        // always a release to judge.
        publish(kHubManifestPath, R"({"version":"9.0.0","downloadUrl":"h.exe","filename":"h.exe","sha256":"ab"})");
        const auto service = serviceFor(siteFrom == QLatin1String("network") ? network.url() : m_site->url());
        const CatalogLoadResult loaded = QCoro::waitFor(service->fetchCatalog());
        QCOMPARE(loaded.source, onSite ? CatalogSource::remote : CatalogSource::bundled);
        QCOMPARE(loaded.secure, secure);
        const std::optional<AppRelease> hub = QCoro::waitFor(service->fetchSelfUpdateRelease(kCdnBase));
        QVERIFY(hub.has_value());
        // Compared with the site's address and not with the secure column. In the last row the
        // catalog is secure, yet the hub's manifest still came over the network and is not.
        QCOMPARE(hub->securelyNamed(), siteFrom == QLatin1String("loopback"));
    }

    // Only web addresses are fetched: a catalog that names a file: manifest (here a real one on
    // this disk) gets no release and no request is made.
    void manifestWithoutAWebAddressMakesNoRequest_data() {
        QTest::addColumn<QString>("url");
        // A null string becomes nullopt in the test body, which is an entry without a manifest
        // address.
        QTest::newRow("no manifest") << QString();
        // The test body puts the content directory in place of <content>, so the address names an
        // existing, valid manifest and only its scheme stands in the way.
        QTest::newRow("local file") << "file://<content>/" + kAppManifestPath;
        QTest::newRow("file on a share") << "file://server/share/latest.json";
        QTest::newRow("UNC path") << "\\\\server\\share\\latest.json";
        QTest::newRow("data") << R"(data:application/json,{"version":"2.0.0","downloadUrl":"o.exe","filename":"o.exe"})";
        QTest::newRow("ftp") << "ftp://127.0.0.1/latest.json";
    }
    void manifestWithoutAWebAddressMakesNoRequest() {
        QFETCH(QString, url);
        publish(kAppManifestPath, R"({"version":"2.0.0","downloadUrl":"o.exe","filename":"o.exe"})");
        url.replace(QStringLiteral("<content>"), m_site->contentDir());
        // Taken after publishing and before the call, so the comparison at the end sees any
        // request this row causes.
        const qsizetype mark = m_site->requests().size();
        const auto service = serviceFor(m_site->url());
        QCOMPARE(QCoro::waitFor(service->fetchLatestRelease(entryWithManifest(url.isNull() ? std::nullopt : std::optional(url)),
                                                            kCdnBase)),
                 std::nullopt);
        QCOMPARE(m_site->requests().mid(mark), QStringList());
    }

    // No request of the hub carries a cookie or keeps one: the site's log shows every Cookie
    // header it was sent.
    void cookiesAreNeitherKeptNorSent() {
        publish(kCatalogPath, catalogNamed("Orrin"));
        publish(kAppManifestPath, R"({"version":"2.0.0","downloadUrl":"o.exe","filename":"o.exe"})");
        // Path=/ makes the cookie apply to the whole site, so a client that kept it would send it
        // with the manifest request as well as with the second catalog request.
        publish(QStringLiteral("_routes.json"), R"({"/downloads/quendra-core/catalog.json": {"headers": {"Set-Cookie": "session=abc123; Path=/"}}})");
        const qsizetype mark = m_site->requests().size();
        const auto service = serviceFor(m_site->url());
        QCOMPARE(QCoro::waitFor(service->fetchCatalog()).source, CatalogSource::remote);
        QVERIFY(QCoro::waitFor(service->fetchLatestRelease(entryWithManifest(m_site->url() + u'/' + kAppManifestPath), kCdnBase)));
        QCOMPARE(QCoro::waitFor(service->fetchCatalog()).source, CatalogSource::remote);
        // A Cookie header would show up in the log and break this exact match. The extra
        // parentheses keep the preprocessor from splitting the macro argument at the commas inside
        // the braces.
        QCOMPARE(m_site->requests().mid(mark),
                 (QStringList{QStringLiteral("GET /") + kCatalogPath, QStringLiteral("GET /") + kAppManifestPath,
                              QStringLiteral("GET /") + kCatalogPath}));
    }

    // A redirect may lead only to another web address: one to a local file gives no release.
    void redirectToALocalFileGivesNoRelease() {
        // A valid manifest, so the first redirect can fail only because of where it leads, and the
        // second can succeed with the same content.
        publish(QStringLiteral("downloads/orrin/real.json"), R"({"version":"2.0.0","downloadUrl":"o.exe","filename":"o.exe"})");
        const QString local = QUrl::fromLocalFile(m_site->contentDir() + QStringLiteral("/downloads/orrin/real.json")).toString();
        publish(QStringLiteral("_routes.json"),
                QStringLiteral(R"({"/%1": {"status": 302, "headers": {"Location": "%2"}}})").arg(kAppManifestPath, local).toUtf8());
        const auto service = serviceFor(m_site->url());
        QCOMPARE(QCoro::waitFor(service->fetchLatestRelease(entryWithManifest(m_site->url() + u'/' + kAppManifestPath), kCdnBase)),
                 std::nullopt);
        // The same redirect to a web address is followed.
        publish(QStringLiteral("_routes.json"),
                QStringLiteral(R"({"/%1": {"status": 302, "headers": {"Location": "%2/downloads/orrin/real.json"}}})")
                    .arg(kAppManifestPath, m_site->url())
                    .toUtf8());
        // The same service is used again, so a refused redirect does not spoil later fetches.
        QVERIFY(QCoro::waitFor(service->fetchLatestRelease(entryWithManifest(m_site->url() + u'/' + kAppManifestPath), kCdnBase)));
    }

    void fetchSelfUpdateRelease_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("offered");
        QTest::newRow("same version") << "1.4.0" << "1.4.0" << false;
        QTest::newRow("newer patch") << "1.4.0" << "1.4.1" << true;
        // Semantic Versioning ignores build metadata when ranking; here 1.4.0+7 counts as newer
        // than 1.4.0.
        QTest::newRow("build metadata ranks higher") << "1.4.0" << "1.4.0+7" << true;
        // The patch number decides first: 1.4.1-beta.1 precedes 1.4.1 but still follows 1.4.0.
        QTest::newRow("pre-release of the next patch") << "1.4.0" << "1.4.1-beta.1" << true;
        QTest::newRow("older") << "1.4.0" << "1.3.9" << false;
        // A pre-release ranks below its own release, so 1.4.0-rc.1 is older than the running
        // 1.4.0.
        QTest::newRow("pre-release of the running version") << "1.4.0" << "1.4.0-rc.1" << false;
        // "latest" is read as 0.0.0, and the running 0.0.0-dev is a pre-release of that, so the
        // published one is newer.
        QTest::newRow("unparsable published version counts as 0.0.0") << "0.0.0-dev" << "latest" << true;
        QTest::newRow("empty running version") << "" << "9.9.9" << false;
        // "1.4" has only two parts. An unreadable running version is not treated as 0.0.0 the way
        // a published one is, or 9.9.9 would be offered here.
        QTest::newRow("unparsable running version") << "1.4" << "9.9.9" << false;
    }
    void fetchSelfUpdateRelease() {
        QFETCH(QString, running);
        QFETCH(QString, published);
        QFETCH(bool, offered);
        publish(kHubManifestPath, "{\"version\":\"" + published.toUtf8() +
                                      "\",\"downloadUrl\":\"QuendraCoreSetup.exe\",\"filename\":\"QuendraCoreSetup.exe\"}");

        const auto service = serviceFor(m_site->url(), running);
        const std::optional<AppRelease> release = QCoro::waitFor(service->fetchSelfUpdateRelease(kCdnBase));

        QCOMPARE(release.has_value(), offered);
        if (release) {
            // The release keeps the version text as published: "latest" stays "latest", although
            // it was ranked as 0.0.0.
            QCOMPARE(release->version(), published);
            QCOMPARE(release->downloadUrl(), kCdnBase + QStringLiteral("/QuendraCoreSetup.exe"));
        }
    }

    void disposedServiceFallsBackWithoutRequests() {
        // All three documents are valid and the hub's is newer than the running 1.4.0, so disposal
        // is the only reason for the fallbacks below.
        publish(kCatalogPath, fixture(QStringLiteral("remote_catalog.json")));
        publish(kHubManifestPath, "{\"version\":\"9.0.0\",\"downloadUrl\":\"h.exe\",\"filename\":\"h.exe\"}");
        publish(kAppManifestPath, "{\"version\":\"9.0.0\",\"downloadUrl\":\"o.exe\",\"filename\":\"o.exe\"}");
        const qsizetype mark = m_site->requests().size();

        const auto service = serviceFor(m_site->url());
        service->dispose();

        const CatalogLoadResult result = QCoro::waitFor(service->fetchCatalog());
        QCOMPARE(result.source, CatalogSource::bundled);
        QCOMPARE(idsOf(result.catalog), kBuiltInIds);
        QCOMPARE(QCoro::waitFor(service->fetchLatestRelease(
                     entryWithManifest(m_site->url() + u'/' + kAppManifestPath), kCdnBase)),
                 std::nullopt);
        QCOMPARE(QCoro::waitFor(service->fetchSelfUpdateRelease(kCdnBase)), std::nullopt);
        // Shows that the service did not ask at all, rather than asking and discarding the
        // answers.
        QCOMPARE(m_site->requests().mid(mark), QStringList());
    }

    // What the stand-in cannot do: a small server in this process.

    void disposeAbandonsRequestInFlight() {
        TinyHttpServer server;
        server.setResponse(QLatin1Char('/') + kCatalogPath,
                           {200, "application/json", catalogNamed("Orrin"), TinyHttpServer::Response::Body::stall});
        // A limit far beyond the test's run: only dispose can end this fetch.
        auto service = std::make_shared<CatalogService>(std::chrono::hours(1), server.url());

        // A QCoro task starts running when it is created, so the request goes out while this
        // function is still waiting below.
        QCoro::Task<CatalogLoadResult> fetch = service->fetchCatalog();
        // Waits until the server has seen the request. Disposing earlier would test a fetch that
        // had not yet gone out, which the test before this one covers.
        QTRY_COMPARE(server.requests().size(), 1);
        service->dispose();
        service.reset();  // the suspended fetch keeps what it needs

        const CatalogLoadResult result = QCoro::waitFor(fetch);
        QCOMPARE(result.source, CatalogSource::bundled);
        QCOMPARE(idsOf(result.catalog), kBuiltInIds);
    }

    void limitCoversTheWholeExchange_data() {
        // The enum travels as an int and is cast back in the test body, so it needs no metatype of
        // its own.
        QTest::addColumn<int>("mode");
        QTest::newRow("body stalls") << int(TinyHttpServer::Response::Body::stall);
        QTest::newRow("body trickles forever") << int(TinyHttpServer::Response::Body::trickle);
    }
    void limitCoversTheWholeExchange() {
        QFETCH(int, mode);
        const auto body = TinyHttpServer::Response::Body(mode);
        TinyHttpServer server;
        // About 15 intervals of 20 ms fit into the 300 ms limit, so data keeps arriving right up
        // to the moment the limit strikes.
        server.trickleInterval = 20ms;  // far below the limit: an idle time-out would never fire
        server.setResponse(QLatin1Char('/') + kCatalogPath, {200, "application/json", catalogNamed("Orrin"), body});
        server.setResponse(QLatin1Char('/') + kAppManifestPath,
                           {200, "application/json",
                            "{\"version\":\"2.0.0\",\"downloadUrl\":\"o.exe\",\"filename\":\"o.exe\"}", body});
        const auto service = std::make_shared<CatalogService>(300ms, server.url());

        const CatalogLoadResult result = QCoro::waitFor(service->fetchCatalog());
        QCOMPARE(result.source, CatalogSource::bundled);
        // The manifest fetch gets a limit of its own, and its abandoned body leads to no release.
        QCOMPARE(QCoro::waitFor(service->fetchLatestRelease(
                     entryWithManifest(server.url() + u'/' + kAppManifestPath), kCdnBase)),
                 std::nullopt);
        // Abandoned exchanges are closed, not left running.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void bodyDecodedByContentType_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("name");  // bytes of the name on the wire
        QTest::addColumn<QString>("decoded");
        // Both special letters exist in Latin-1, so the name takes 10 bytes there and 12 in UTF-8,
        // where each of the two needs a pair.
        const QString name = QStringLiteral("Ærø Sketch");
        const QByteArray utf8 = name.toUtf8();
        const QByteArray latin1 = name.toLatin1();
        // What a Latin-1 reader makes of the UTF-8 bytes: every byte becomes one character, so the
        // 10-character name turns into 12.
        const QString utf8ReadAsLatin1 = QString::fromLatin1(utf8);
        QTest::newRow("application/json is UTF-8") << QByteArray("application/json") << utf8 << name;
        QTest::newRow("charset utf-8") << QByteArray("application/json; charset=utf-8") << utf8 << name;
        QTest::newRow("charset ISO-8859-1") << QByteArray("application/json; charset=ISO-8859-1") << latin1 << name;
        QTest::newRow("quoted charset on another type") << QByteArray("text/plain; charset=\"UTF-8\"") << utf8 << name;
        // Without a charset only the JSON type is read as UTF-8; another type falls back to
        // Latin-1.
        QTest::newRow("other type without charset") << QByteArray("text/plain") << utf8 << utf8ReadAsLatin1;
        QTest::newRow("no Content-Type") << QByteArray() << utf8 << utf8ReadAsLatin1;
        // An unknown charset also leads to Latin-1, even though the type is JSON and would be read
        // as UTF-8 had it named none.
        QTest::newRow("unknown charset") << QByteArray("application/json; charset=x-no-such") << utf8
                                         << utf8ReadAsLatin1;
    }
    void bodyDecodedByContentType() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, name);
        QFETCH(QString, decoded);
        TinyHttpServer server;
        server.setResponse(QLatin1Char('/') + kCatalogPath, {200, contentType, catalogNamed(name)});
        const auto service = std::make_shared<CatalogService>(10s, server.url());

        const CatalogLoadResult result = QCoro::waitFor(service->fetchCatalog());
        // Misread letters are no error: the catalog still counts as remote and merely shows the
        // garbled name.
        QCOMPARE(result.source, CatalogSource::remote);
        QCOMPARE(result.catalog.apps().first().name(), decoded);
    }

    void onlyStatus200Counts_data() {
        QTest::addColumn<int>("status");
        // 201 and 203 belong to the success class of HTTP, yet their bodies are refused just like
        // that of a 500.
        QTest::newRow("201") << 201;
        QTest::newRow("203") << 203;
        QTest::newRow("500") << 500;
    }
    void onlyStatus200Counts() {
        QFETCH(int, status);
        TinyHttpServer server;
        const QByteArray manifest = "{\"version\":\"9.0.0\",\"downloadUrl\":\"h.exe\",\"filename\":\"h.exe\"}";
        server.setResponse(QLatin1Char('/') + kCatalogPath, {status, "application/json", catalogNamed("Orrin")});
        server.setResponse(QLatin1Char('/') + kHubManifestPath, {status, "application/json", manifest});
        // The hub runs as 1.0.0, so 9.0.0 would be offered if the status let it through.
        const auto service = std::make_shared<CatalogService>(10s, server.url(), [] { return QStringLiteral("1.0.0"); });

        QCOMPARE(QCoro::waitFor(service->fetchCatalog()).source, CatalogSource::bundled);
        QCOMPARE(QCoro::waitFor(service->fetchSelfUpdateRelease(kCdnBase)), std::nullopt);

        // The same documents with 200 are taken, so the status alone made the difference.
        server.setResponse(QLatin1Char('/') + kCatalogPath, {200, "application/json", catalogNamed("Orrin")});
        // The replies change on the running server and the same service asks again, so earlier
        // refusals are not remembered.
        server.setResponse(QLatin1Char('/') + kHubManifestPath, {200, "application/json", manifest});
        QCOMPARE(QCoro::waitFor(service->fetchCatalog()).source, CatalogSource::remote);
        QVERIFY(QCoro::waitFor(service->fetchSelfUpdateRelease(kCdnBase)).has_value());
    }
};

// Runs with a QCoreApplication: the network requests and waitFor need its event loop, but no
// display is required.
QTEST_GUILESS_MAIN(CatalogServiceTest)
#include "tst_catalog_service.moc"
