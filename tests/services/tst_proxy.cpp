// Every request of the hub through a real proxy server on loopback (Debian's tinyproxy), chosen
// the way users choose one on Linux: http_proxy, https_proxy and no_proxy. The proxy's own log
// shows each request, https ones as CONNECT tunnels; a proxy that is down or wants credentials
// gives a message that names it.

#include "core/errors.h"
#include "platform/preferences.h"
#include "screens/home/app_icon.h"
#include "services/catalog_service.h"
#include "services/release_verifier.h"
#include "services/installer_service.h"
#include "services/quendra_graphql.h"
#include "support/await_task.h"
#include "support/minisign_signer.h"
#include "support/scripted_http_server.h"
#include "support/test_files.h"
#include "support/vendor_site.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::awaitTask;
using quendra::test::ScriptedHttpServer;
using quendra::test::VendorSite;

namespace {

const QByteArray kInstaller = QByteArray("MZ installer through the proxy ").repeated(2000);

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A port nothing listens on (for a moment, which is enough here).
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// tinyproxy in the foreground on a free loopback port, logging every request it forwards.
class Tinyproxy {
public:
    // With `user` and `password`, the proxy asks every client for them (407).
    explicit Tinyproxy(const QString &user = {}, const QString &password = {}) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
        if (program.isEmpty())
            qFatal("tinyproxy is missing: scripts/install-deps.sh installs it");
        m_port = freePort();
        QByteArray config = "Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                            "Allow 127.0.0.1\nDisableViaHeader Yes\nLogLevel Info\nLogFile \"" +
                            QFile::encodeName(log()) + "\"\n";
        if (!user.isEmpty())
            config += "BasicAuth " + user.toUtf8() + ' ' + password.toUtf8() + '\n';
        writeFile(m_dir.filePath(QStringLiteral("tinyproxy.conf")), config);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), m_dir.filePath(QStringLiteral("tinyproxy.conf"))});
        if (!m_process.waitForStarted(10000))
            qFatal("tinyproxy did not start");
        for (int tries = 0; tries < 200; ++tries) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100))
                return;
            QTest::qWait(50);
        }
        qFatal("tinyproxy does not listen on port %d", m_port);
    }
    ~Tinyproxy() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString log() const { return m_dir.filePath(QStringLiteral("tinyproxy.log")); }
    // "METHOD TARGET" of every request the proxy took, as its log names them.
    QStringList requests() const {
        QStringList seen;
        for (const QString &line : QString::fromUtf8(readFile(log())).split(u'\n')) {
            const qsizetype at = line.indexOf(QLatin1String("): "));
            if (line.contains(QLatin1String("Request (file descriptor")) && at > 0)
                seen << line.mid(at + 3).section(u' ', 0, 1);
        }
        return seen;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// The proxy variables for the duration of a test.
class ProxyEnvironment {
public:
    ProxyEnvironment(const QString &proxy, const QString &noProxy = {}) {
        for (const char *name : {"http_proxy", "https_proxy"})
            qputenv(name, proxy.toUtf8());
        if (noProxy.isEmpty())
            qunsetenv("no_proxy");
        else
            qputenv("no_proxy", noProxy.toUtf8());
    }
    ~ProxyEnvironment() {
        for (const char *name : {"http_proxy", "https_proxy", "no_proxy"})
            qunsetenv(name);
    }
};

// The message of the error the task ends with; empty when it ends normally.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

// An https server on loopback (its certificate trusted by this process) that answers the account
// API's ping and serves an installer.
std::unique_ptr<ScriptedHttpServer> tlsSite() {
    return std::make_unique<ScriptedHttpServer>(
        [](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
            const QByteArray body = request.method == "POST" ? QByteArray("{\"data\":{\"ping\":true}}") : kInstaller;
            ScriptedHttpServer::writeHead(socket, 200, {"Content-Length: " + QByteArray::number(body.size()),
                                                        "Content-Type: application/json"});
            if (request.method != "HEAD")
                socket->write(body);
        },
        ScriptedHttpServer::trustedLocalTls());
}

}  // namespace

class ProxyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VendorSite> m_site;
    QTemporaryDir m_scratch;

    AppRelease siteRelease() const {
        return AppRelease(QStringLiteral("2.0.0"), m_site->url() + QStringLiteral("/downloads/orrin/OrrinSetup.exe"),
                          QStringLiteral("OrrinSetup.exe"), sha256Hex(kInstaller), true);
    }

private Q_SLOTS:
    void initTestCase() {
        m_site = std::make_unique<VendorSite>();
        m_site->writeFile(QStringLiteral("downloads/quendra-core/catalog.json"),
                          "{\"version\": 1, \"apps\": [{\"id\": \"orrin\", \"name\": \"Orrin\", \"iconPath\": \"/downloads/orrin/icon.svg\", "
                          "\"latestManifest\": \"/downloads/orrin/latest.json\"}]}");
        // Manifests signed with the stand-in's demo key, as a build that pins keys wants them.
        const QByteArray app = "{\"version\": \"2.0.0\", \"downloadUrl\": \"/downloads/orrin/OrrinSetup.exe\", "
                               "\"filename\": \"OrrinSetup.exe\", \"sha256\": \"" + sha256Hex(kInstaller).toLatin1() + "\"}";
        const QByteArray hub = "{\"version\": \"9.9.0\", \"downloadUrl\": \"/downloads/quendra-core/Setup.exe\", "
                               "\"filename\": \"Setup.exe\", \"sha256\": \"" + QByteArray(64, 'a') + "\"}";
        const test::MinisignKey key = test::MinisignKey::demo();
        m_site->writeFile(QStringLiteral("downloads/orrin/latest.json"), app);
        m_site->writeFile(QStringLiteral("downloads/orrin/latest.json.minisig"), key.sign(app, test::releaseComment("orrin", "2.0.0", 1000)));
        m_site->writeFile(QStringLiteral("downloads/quendra-core/latest.json"), hub);
        m_site->writeFile(QStringLiteral("downloads/quendra-core/latest.json.minisig"),
                          key.sign(hub, test::releaseComment(ReleaseVerifier::hubAppId().toLatin1(), "9.9.0", 1000)));
        m_site->writeFile(QStringLiteral("downloads/orrin/icon.svg"),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\"/></svg>");
        m_site->writeFile(QStringLiteral("downloads/orrin/OrrinSetup.exe"), kInstaller);
    }
    void cleanupTestCase() { m_site.reset(); }

    // Catalog, both kinds of manifest with their signatures, an icon, the account API and an
    // installer (its size probe and its download), over http and over https: each one is in the
    // proxy's log.
    void everyRequestGoesThroughTheProxy() {
        Tinyproxy proxy;
        const ProxyEnvironment environment(QStringLiteral("http://") + proxy.address());
        const auto tls = tlsSite();
        const QString site = m_site->url();

        auto catalogService = std::make_shared<CatalogService>(
            10s, site, [] { return QStringLiteral("1.0.0"); }, QString::fromLatin1(CatalogService::builtInCatalogPath),
            std::make_shared<ReleaseVerifier>(QString::fromLatin1(test::MinisignKey::demo().publicKeyLine()),
                                              std::make_shared<SettingsPreferences>(m_scratch.filePath(QStringLiteral("prefs.ini")))));
        const CatalogLoadResult loaded = awaitTask(catalogService->fetchCatalog());
        QCOMPARE(loaded.source, CatalogSource::remote);
        QVERIFY(awaitTask(catalogService->fetchLatestRelease(loaded.catalog.apps().first(), site)).has_value());
        QVERIFY(awaitTask(catalogService->fetchSelfUpdateRelease(site)).has_value());

        AppIcon icon(loaded.catalog.apps().first().iconUrl(), QStringLiteral("Orrin"));
        QTRY_VERIFY(icon.showsVector());

        const QuendraGraphql account(QUrl(site + QStringLiteral("/api/core/graphql")));
        QVERIFY(awaitTask(account.query(QStringLiteral("{ ping }"), {})).contains("ping"));
        const QuendraGraphql accountOverTls(QUrl(tls->url() + QStringLiteral("/api/core/graphql")));
        QVERIFY(awaitTask(accountOverTls.query(QStringLiteral("{ ping }"), {})).contains("ping"));

        InstallerService installer(systemMachine(), 12s, m_scratch.filePath(QStringLiteral("downloads")));
        QCOMPARE(readFile(awaitTask(installer.downloadRelease(siteRelease(), {}))), kInstaller);
        const AppRelease overTls(QStringLiteral("2.0.0"), tls->url() + QStringLiteral("/OrrinSetup.exe"),
                                 QStringLiteral("OrrinSetup.exe"), std::nullopt);
        QCOMPARE(readFile(awaitTask(installer.downloadRelease(overTls, {}))), kInstaller);

        const QString tunnel = QStringLiteral("CONNECT ") + QUrl(tls->url()).host() + u':' + QString::number(QUrl(tls->url()).port());
        const QStringList expected{
            "GET " + site + "/downloads/quendra-core/catalog.json",
            "GET " + site + "/downloads/orrin/latest.json",
            "GET " + site + "/downloads/orrin/latest.json.minisig",
            "GET " + site + "/downloads/quendra-core/latest.json",
            "GET " + site + "/downloads/quendra-core/latest.json.minisig",
            "GET " + site + "/downloads/orrin/icon.svg",
            "POST " + site + "/api/core/graphql",
            tunnel,
            "HEAD " + site + "/downloads/orrin/OrrinSetup.exe",
            "GET " + site + "/downloads/orrin/OrrinSetup.exe",
            tunnel,
        };
        QTRY_COMPARE(proxy.requests(), expected);
        // The https requests went through the tunnel only: the server saw them, the proxy did not.
        QCOMPARE(tls->requests(), (QStringList{"POST /api/core/graphql", "HEAD /OrrinSetup.exe", "GET /OrrinSetup.exe"}));
    }

    // Addresses that no_proxy names are reached directly.
    void noProxyIsHonoured() {
        Tinyproxy proxy;
        const ProxyEnvironment environment(QStringLiteral("http://") + proxy.address(), QStringLiteral("localhost,127.0.0.1"));
        const qsizetype mark = m_site->requests().size();
        auto catalogService = std::make_shared<CatalogService>(10s, m_site->url(), [] { return QStringLiteral("1.0.0"); });
        QCOMPARE(awaitTask(catalogService->fetchCatalog()).source, CatalogSource::remote);
        InstallerService installer(systemMachine(), 12s, m_scratch.filePath(QStringLiteral("direct")));
        QCOMPARE(readFile(awaitTask(installer.downloadRelease(siteRelease(), {}))), kInstaller);
        QCOMPARE(m_site->requests().size() - mark, 3);
        QCOMPARE(proxy.requests(), QStringList());
    }

    // Credentials written into the proxy address are given to the proxy.
    void credentialsInTheProxyAddressAreUsed() {
        Tinyproxy proxy(QStringLiteral("hub"), QStringLiteral("s3cret"));
        const ProxyEnvironment environment(QStringLiteral("http://hub:s3cret@") + proxy.address());
        InstallerService installer(systemMachine(), 12s, m_scratch.filePath(QStringLiteral("with-credentials")));
        QCOMPARE(readFile(awaitTask(installer.downloadRelease(siteRelease(), {}))), kInstaller);
        QTRY_VERIFY(proxy.requests().contains("GET " + siteRelease().downloadUrl()));
    }

    // A proxy that is down, or that wants credentials the hub was not given, ends each kind of
    // request with a message naming it: the installer and the account API say it, a refresh
    // says it in the message bar.
    void proxyFailuresNameTheProxy_data() {
        QTest::addColumn<QString>("proxy");    // "down" or "asks for credentials"
        QTest::addColumn<QString>("request");  // "installer", "installer over https", "account", "account over https", "catalog"
        QTest::addColumn<QString>("what");
        const QString refused = QStringLiteral("refused the connection");
        const QString credentials = QStringLiteral("asks for a user name and password, which Quendra Core was not given");
        // Qt words a tunnel that could not be opened itself.
        const QString tunnelRefused = QStringLiteral("could not be reached (Proxy connection refused)");
        for (const QString request : {"installer", "installer over https", "account", "account over https", "catalog"}) {
            QTest::addRow("down, %s", qPrintable(request))
                << "down" << request << (request.endsWith(QLatin1String("https")) ? tunnelRefused : refused);
            QTest::addRow("asks for credentials, %s", qPrintable(request)) << "asks for credentials" << request << credentials;
        }
    }
    void proxyFailuresNameTheProxy() {
        QFETCH(QString, proxy);
        QFETCH(QString, request);
        QFETCH(QString, what);
        std::unique_ptr<Tinyproxy> running;
        QString address = QStringLiteral("127.0.0.1:%1").arg(freePort());
        if (proxy != QLatin1String("down")) {
            running = std::make_unique<Tinyproxy>(QStringLiteral("someone"), QStringLiteral("else"));
            address = running->address();
        }
        const ProxyEnvironment environment(QStringLiteral("http://") + address);
        const auto tls = tlsSite();
        const qsizetype mark = m_site->requests().size();
        const QString expected = QStringLiteral("The proxy server %1 %2.").arg(address, what);

        const QString folder = m_scratch.filePath(QStringLiteral("failing-") + QString::number(qHash(QTest::currentDataTag())));
        InstallerService installer(systemMachine(), 12s, folder);
        QString said;
        if (request == QLatin1String("installer")) {
            said = failureOf(installer.downloadRelease(siteRelease(), {}));
        } else if (request == QLatin1String("installer over https")) {
            said = failureOf(installer.downloadRelease(
                AppRelease(QStringLiteral("2.0.0"), tls->url() + QStringLiteral("/x.exe"), QStringLiteral("x.exe"), std::nullopt), {}));
        } else if (request.startsWith(QLatin1String("account"))) {
            const QString base = request.endsWith(QLatin1String("https")) ? tls->url() : m_site->url();
            const QuendraGraphql account(QUrl(base + QStringLiteral("/api/core/graphql")));
            said = failureOf(account.query(QStringLiteral("{ ping }"), {}));
        } else {
            auto catalogService = std::make_shared<CatalogService>(10s, m_site->url(), [] { return QStringLiteral("1.0.0"); });
            QCOMPARE(awaitTask(catalogService->fetchCatalog()).source, CatalogSource::bundled);
            said = catalogService->takeProxyFailure().value_or(QString());
            QCOMPARE(catalogService->takeProxyFailure(), std::nullopt);
        }
        QCOMPARE(said, expected);
        // Nothing went around the proxy, and nothing of a download is left where the user looks.
        QCOMPARE(m_site->requests().size(), mark);
        QCOMPARE(tls->requests(), QStringList());
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(ProxyTest)
#include "tst_proxy.moc"
