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
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

namespace quendra {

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

CatalogService::~CatalogService() = default;

QString CatalogService::catalogUrl() const {
    return detail::resolveUrl(m_siteUrl, QStringLiteral("/downloads/quendra-core/catalog.json"));
}

QString CatalogService::selfUpdateManifestUrl() const {
    return detail::resolveUrl(m_siteUrl, QStringLiteral("/downloads/quendra-core/latest.json"));
}

void CatalogService::dispose() {
    // Deleting the manager deletes its replies in flight; their fetches wake up and fall back.
    m_http.reset();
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
    const QPointer<QNetworkReply> reply(m_http->get(request));
    http::limitBody(reply, http::documentLimit);
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });

    // One timer bounds the whole exchange; the reply's end, or its deletion with the manager,
    // fires it at once. The exchange is thereby always left from the event loop.
    QTimer wake;
    wake.setSingleShot(true);
    const auto fireNow = [&wake] { wake.start(0); };
    QObject::connect(reply, &QNetworkReply::finished, &wake, fireNow);
    QObject::connect(reply, &QObject::destroyed, &wake, fireNow);
    wake.start(m_timeout);
    co_await wake;

    if (!reply)  // deleted together with the manager
        co_return std::nullopt;
    if (!reply->isFinished()) {
        // Over time: abandoned; whatever still arrives is dropped.
        QObject::disconnect(reply, nullptr, &wake, nullptr);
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
