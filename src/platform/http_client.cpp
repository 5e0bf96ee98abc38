#include "platform/http_client.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTimer>

namespace quendra::http {

namespace {

// No request of the hub carries a credential: cookies a server sets are dropped, none are sent.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The system's proxy configuration for every request, asked afresh each time (a PAC script may
// pick another proxy per address). Qt's application-wide default would bypass the proxy for
// loopback addresses on its own; the system configuration's exceptions (no_proxy, the Internet
// Options bypass list) are the only ones here.
class SystemProxies final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return systemProxyForQuery(query); }
};

constexpr char kTooLarge[] = "quendraBodyTooLarge";
constexpr char kInsecureHop[] = "quendraInsecureHop";
constexpr char kStalled[] = "quendraStalled";

// "host:port" of the proxy the reply's client uses for its address; empty when there is none.
QString proxyName(const QNetworkReply &reply) {
    const QNetworkProxyQuery query(reply.url());
    const QNetworkAccessManager *client = reply.manager();
    const QList<QNetworkProxy> proxies = client && client->proxyFactory() ? client->proxyFactory()->queryProxy(query)
                                                                          : QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy || proxy.hostName().isEmpty())
            continue;
        const QString host = proxy.hostName().contains(u':') ? u'[' + proxy.hostName() + u']' : proxy.hostName();
        return host + u':' + QString::number(proxy.port());
    }
    return {};
}

}  // namespace

std::unique_ptr<QNetworkAccessManager> newClient() {
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setCookieJar(new NoCookies(client.get()));
    client->setProxyFactory(new SystemProxies);
    return client;
}

bool isWebUrl(const QUrl &url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Read as the HTTP client reads an address it is given: a space, a lone "%" or one of
// "<>\^`{|} is sent encoded rather than refused.
bool isWebUrl(const QString &url) { return isWebUrl(QUrl(url, QUrl::TolerantMode)); }

bool isSecureOrigin(const QUrl &url) {
    if (!isWebUrl(url))
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

void trackOrigin(QNetworkReply *reply) {
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &next) {
        if (!isSecureOrigin(reply->request().url().resolved(next)))
            reply->setProperty(kInsecureHop, true);
    });
}

bool cameSecurely(const QNetworkReply &reply) {
    return isSecureOrigin(reply.request().url()) && !reply.property(kInsecureHop).toBool();
}

void limitBody(QNetworkReply *reply, qint64 limit) {
    const auto stopIfOver = [reply, limit](qint64 received, qint64 total) {
        if ((received > limit || total > limit) && !reply->property(kTooLarge).toBool()) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stopIfOver] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            stopIfOver(0, length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, stopIfOver);
    // Qt reports progress at most every so often: a body that arrives within that time is
    // reported only once it is complete, and then too late to stop. What is waiting to be read
    // is looked at as it arrives.
    QObject::connect(reply, &QIODevice::readyRead, reply,
                     [reply, stopIfOver] { stopIfOver(reply->bytesAvailable(), -1); });
}

bool bodyTooLarge(const QNetworkReply &reply) { return reply.property(kTooLarge).toBool(); }

void stopWhenSilent(QNetworkReply *reply, std::chrono::milliseconds limit) {
    auto *watch = new QTimer(reply);
    watch->setSingleShot(true);
    watch->setInterval(limit);
    QObject::connect(watch, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kStalled, true);
        reply->abort();
    });
    const auto heardFrom = [watch] { watch->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watch, heardFrom);
    QObject::connect(reply, &QNetworkReply::readyRead, watch, heardFrom);
    QObject::connect(reply, &QNetworkReply::downloadProgress, watch, heardFrom);
    QObject::connect(reply, &QNetworkReply::uploadProgress, watch, heardFrom);
    QObject::connect(reply, &QNetworkReply::finished, watch, &QTimer::stop);
    watch->start();
}

bool stalled(const QNetworkReply &reply) { return reply.property(kStalled).toBool(); }

QString durationText(std::chrono::milliseconds duration) {
    const qint64 ms = duration.count();
    if (ms % 1000 != 0)
        return QStringLiteral("%1 ms").arg(ms);
    return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
}

std::optional<QString> proxyFailure(const QNetworkReply &reply) {
    const QString name = proxyName(reply);
    const QString refused = QStringLiteral("refused the connection");
    const QString notFound = QStringLiteral("could not be found");
    QString what;
    // Qt sets the error of a 407 only once the answer has ended; its status is there earlier.
    const bool credentialsAsked = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 407;
    switch (credentialsAsked ? QNetworkReply::ProxyAuthenticationRequiredError : reply.error()) {
    case QNetworkReply::ProxyConnectionRefusedError:
        what = refused;
        break;
    case QNetworkReply::ProxyConnectionClosedError:
        what = QStringLiteral("closed the connection");
        break;
    case QNetworkReply::ProxyNotFoundError:
        what = notFound;
        break;
    case QNetworkReply::ProxyTimeoutError:
        what = QStringLiteral("did not answer in time");
        break;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        what = QStringLiteral("asks for a user name and password, which Quendra Core was not given");
        break;
    // A plain http request is sent to the proxy itself: a connection it could not make was one
    // to the proxy.
    case QNetworkReply::ConnectionRefusedError:
        if (name.isEmpty())
            return std::nullopt;
        what = refused;
        break;
    case QNetworkReply::HostNotFoundError:
        if (name.isEmpty())
            return std::nullopt;
        what = notFound;
        break;
    // Qt gives an https tunnel that the proxy would not open no finer code than this one, and
    // the socket's own words for the reason.
    case QNetworkReply::UnknownNetworkError:
        if (name.isEmpty())
            return std::nullopt;
        what = QStringLiteral("could not be reached (%1)").arg(reply.errorString());
        break;
    default:
        return std::nullopt;
    }
    return QStringLiteral("The proxy server %1%2.").arg(name.isEmpty() ? QString() : name + u' ', what);
}

}  // namespace quendra::http
