// What every HTTP client of the hub shares: which addresses are web addresses (read as the client
// reads an address it is given), which origins can vouch for what they send, and that a client
// neither keeps nor sends a cookie, shown where one client serves many requests: the icon tiles.

#include "platform/http_client.h"
#include "screens/home/app_icon.h"
#include "support/tiny_http_server.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>
#include <vector>

using namespace quendra;
using quendra::test::TinyHttpServer;

class HttpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void webAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("web");
        QTest::addColumn<QByteArray>("sent");  // the address as the client sends it; empty: not sent
        QTest::newRow("https") << "https://quendra.example/m/latest.json" << true << QByteArray("https://quendra.example/m/latest.json");
        QTest::newRow("space") << "https://quendra.example/m/space file.json" << true
                               << QByteArray("https://quendra.example/m/space%20file.json");
        QTest::newRow("quote and angle brackets") << "http://127.0.0.1:8080/m/\"a\"<b>.json" << true
                                                  << QByteArray("http://127.0.0.1:8080/m/%22a%22%3Cb%3E.json");
        QTest::newRow("backslash, caret, backtick, braces, bar") << "https://quendra.example/m/a\\^`{|}.svg" << true
                                                                  << QByteArray("https://quendra.example/m/a%5C%5E%60%7B%7C%7D.svg");
        QTest::newRow("lone percent") << "https://quendra.example/m/100%.json" << true
                                      << QByteArray("https://quendra.example/m/100%25.json");
        QTest::newRow("local file") << "file:///etc/passwd" << false << QByteArray();
        QTest::newRow("share") << "\\\\server\\share\\latest.json" << false << QByteArray();
        QTest::newRow("file on a share") << "file://server/share/latest.json" << false << QByteArray();
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << false << QByteArray();
        QTest::newRow("script") << "javascript:alert(1)" << false << QByteArray();
        QTest::newRow("ftp") << "ftp://quendra.example/latest.json" << false << QByteArray();
        QTest::newRow("no host") << "http:///latest.json" << false << QByteArray();
        QTest::newRow("relative") << "/downloads/latest.json" << false << QByteArray();
        QTest::newRow("empty") << "" << false << QByteArray();
    }
    void webAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, web);
        QFETCH(QByteArray, sent);
        QCOMPARE(http::isWebUrl(address), web);
        if (web)
            QCOMPARE(QUrl(address).toEncoded(), sent);
    }

    void secureOrigins_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("secure");
        QTest::newRow("https") << "https://quendra.example/catalog.json" << true;
        QTest::newRow("https on loopback") << "https://127.0.0.1:4443/catalog.json" << true;
        QTest::newRow("http on loopback") << "http://127.0.0.1:47800/catalog.json" << true;
        QTest::newRow("http elsewhere on loopback") << "http://127.3.2.1/catalog.json" << true;
        QTest::newRow("http to localhost") << "http://LocalHost:8080/catalog.json" << true;
        QTest::newRow("http to IPv6 loopback") << "http://[::1]:8080/catalog.json" << true;
        QTest::newRow("http") << "http://quendra.example/catalog.json" << false;
        QTest::newRow("http to a name that starts like loopback") << "http://127.0.0.1.quendra.example/catalog.json" << false;
        QTest::newRow("http to the local network") << "http://192.168.1.20/catalog.json" << false;
        QTest::newRow("http to every address") << "http://0.0.0.0/catalog.json" << false;
        QTest::newRow("local file") << "file:///catalog.json" << false;
    }
    void secureOrigins() {
        QFETCH(QString, address);
        QFETCH(bool, secure);
        QCOMPARE(http::isSecureOrigin(QUrl(address)), secure);
    }

    // The icon tiles share one client: a cookie the first icon's answer sets is not sent with the
    // second's request, nor with the first's again.
    void cookiesAreNeitherKeptNorSent() {
        TinyHttpServer server;
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4'><rect width='4' height='4'/></svg>";
        TinyHttpServer::Response setsCookie{200, "image/svg+xml", svg};
        setsCookie.headers = {"Set-Cookie: session=abc123; Path=/", "Set-Cookie: tracker=1; Path=/; Max-Age=3600"};
        server.setResponse(QStringLiteral("/first.svg"), setsCookie);
        server.setResponse(QStringLiteral("/second.svg"), {200, "image/svg+xml", svg});
        // All on show at once, so the client is the same one throughout.
        std::vector<std::unique_ptr<AppIcon>> icons;
        for (const char *path : {"/first.svg", "/second.svg", "/first.svg"}) {
            icons.push_back(std::make_unique<AppIcon>(server.url() + QLatin1String(path), QStringLiteral("Brevanta")));
            QSignalSpy finished(icons.back().get(), &AppIcon::loadFinished);
            QVERIFY(finished.wait(15000));
            QVERIFY(finished.first().first().toBool());
        }
        QCOMPARE(icons.front()->httpClient(), icons.back()->httpClient());
        QCOMPARE(server.requests(), (QStringList{"/first.svg", "/second.svg", "/first.svg"}));
        for (const TinyHttpServer::Request &request : server.received())
            QVERIFY2(!request.hasHeader("Cookie"), request.header("Cookie").constData());
    }
};

QTEST_MAIN(HttpClientTest)
#include "tst_http_client.moc"
