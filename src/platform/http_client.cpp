#include "platform/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>

namespace quendra::http {

namespace {

// No request of the hub carries a credential: cookies a server sets are dropped, none are sent.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

constexpr char kTooLarge[] = "quendraBodyTooLarge";

}  // namespace

std::unique_ptr<QNetworkAccessManager> newClient() {
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setCookieJar(new NoCookies(client.get()));
    return client;
}

bool isWebUrl(const QUrl &url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool isWebUrl(const QString &url) { return isWebUrl(QUrl(url, QUrl::StrictMode)); }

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
}

bool bodyTooLarge(const QNetworkReply &reply) { return reply.property(kTooLarge).toBool(); }

}  // namespace quendra::http
