#include "services/catalog_service.h"

#include "core/errors.h"
#include "models/version.h"
#include "platform/http_client.h"
#include "services/app_version_service.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <qcoro/qcoronetworkreply.h>

#include <utility>

namespace quendra {

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

}  // namespace

namespace detail {

std::optional<AppRelease> releaseForCurrentPlatform(const Json &json, const QString &baseUrl) {
    try {
        return AppRelease::fromManifest(json, baseUrl);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

std::optional<Json> documentFromAnswer(int status, const QByteArray &body, const QString &contentType) {
    if (status != 200)
        return std::nullopt;
    try {
        return json::parseObject(json::decodeBody(body, contentType));
    } catch (const Error &) {
        return std::nullopt;
    }
}

std::optional<Catalog> remoteCatalog(const Json &document, const QString &siteUrl) {
    try {
        return Catalog::fromJson(document, siteUrl);
    } catch (const Error &) {
        return std::nullopt;
    }
}

}  // namespace detail

QString CatalogService::defaultRunningVersion() { return AppVersionService::instance().version(); }

CatalogService::CatalogService(std::chrono::milliseconds timeout, QString siteUrl,
                               std::function<QString()> runningVersion, QString bundledCatalogPath)
    : m_timeout(timeout), m_siteUrl(std::move(siteUrl)), m_runningVersion(std::move(runningVersion)),
      m_bundledCatalogPath(std::move(bundledCatalogPath)),
      m_http(http::newClient()) {}

CatalogService::~CatalogService() { dispose(); }

QString CatalogService::catalogUrl() const {
    return detail::resolveUrl(m_siteUrl, QStringLiteral("/downloads/quendra-core/catalog.json"));
}

QString CatalogService::selfUpdateManifestUrl() const {
    return detail::resolveUrl(m_siteUrl, QStringLiteral("/downloads/quendra-core/latest.json"));
}

void CatalogService::dispose() {
    // Aborted replies end their fetches, which fall back.
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_inFlight, {})) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
    if (m_http)
        m_http.release()->deleteLater();
}

Catalog CatalogService::loadBundledCatalog(const QString &path, const QString &defaultBaseUrl) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("The built-in catalog cannot be read: %1").arg(file.errorString()), path);
    return Catalog::fromJson(json::parseObject(QString::fromUtf8(file.readAll())), defaultBaseUrl);
}

QCoro::Task<std::optional<Json>> CatalogService::fetchObject(QString url) {
    // Only web addresses are fetched: a catalog naming a file: or data: manifest gets no release.
    if (!m_http || !http::isWebUrl(url))
        co_return std::nullopt;

    QNetworkRequest request{QUrl(url)};
    // The reply belongs to this fetch, not to the HTTP client, so closing the client never deletes
    // a reply QCoro is waiting on (it would then never wake the fetch).
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_http->get(request));
    reply->setParent(nullptr);
    std::erase_if(m_inFlight, [](const QPointer<QNetworkReply> &r) { return r.isNull(); });
    m_inFlight.emplace_back(reply.get());
    http::limitBody(reply.get(), http::documentLimit);

    // The time-out bounds the whole exchange. QCoro wakes the fetch on a later turn of the event
    // loop, never inside the reply's signal, also when dispose() aborts it.
    if (!co_await qCoro(reply.get()).waitForFinished(m_timeout)) {
        // Over time: abandoned; whatever still arrives is dropped.
        reply->abort();
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    co_return detail::documentFromAnswer(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                         reply->readAll(), QString::fromLatin1(reply->rawHeader("Content-Type")));
}

QCoro::Task<CatalogLoadResult> CatalogService::fetchCatalog() {
    const auto keepAlive = weak_from_this().lock();
    if (const std::optional<Json> json = co_await fetchObject(catalogUrl())) {
        if (std::optional<Catalog> catalog = detail::remoteCatalog(*json, m_siteUrl))
            co_return CatalogLoadResult{std::move(*catalog), CatalogSource::remote};
    }
    co_return CatalogLoadResult{loadBundledCatalog(m_bundledCatalogPath, m_siteUrl), CatalogSource::bundled};
}

QCoro::Task<std::optional<AppRelease>> CatalogService::fetchLatestRelease(CatalogEntry entry, QString baseUrl) {
    const auto keepAlive = weak_from_this().lock();
    if (!entry.latestManifestUrl())
        co_return std::nullopt;
    const std::optional<Json> json = co_await fetchObject(*entry.latestManifestUrl());
    if (!json)
        co_return std::nullopt;
    try {
        co_return detail::releaseForCurrentPlatform(*json, baseUrl);
    } catch (const Error &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<AppRelease>> CatalogService::fetchSelfUpdateRelease(QString baseUrl) {
    const auto keepAlive = weak_from_this().lock();
    const std::optional<Json> json = co_await fetchObject(selfUpdateManifestUrl());
    if (!json)
        co_return std::nullopt;
    try {
        std::optional<AppRelease> release = detail::releaseForCurrentPlatform(*json, baseUrl);
        if (!release)
            co_return std::nullopt;
        const Version running = Version::parse(m_runningVersion());
        if (release->semver().isGreaterThan(running))
            co_return release;
    } catch (const Error &) {
    }
    co_return std::nullopt;
}

}  // namespace quendra
