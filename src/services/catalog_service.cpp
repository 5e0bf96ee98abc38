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

#include <algorithm>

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
                               std::function<QString()> runningVersion, QString bundledCatalogPath,
                               std::shared_ptr<ReleaseVerifier> verifier)
    : m_timeout(timeout), m_siteUrl(std::move(siteUrl)), m_runningVersion(std::move(runningVersion)),
      m_bundledCatalogPath(std::move(bundledCatalogPath)), m_verifier(std::move(verifier)),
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

std::optional<QString> CatalogService::takeProxyFailure() { return std::exchange(m_proxyFailure, std::nullopt); }

Catalog CatalogService::loadBundledCatalog(const QString &path, const QString &defaultBaseUrl) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("The built-in catalog cannot be read: %1").arg(file.errorString()), path);
    return Catalog::fromJson(json::parseObject(QString::fromUtf8(file.readAll())), defaultBaseUrl);
}

QCoro::Task<std::optional<CatalogService::Body>> CatalogService::fetchBody(QString url, qint64 limit,
                                                                           QDeadlineTimer deadline) {
    // Only web addresses are fetched: a catalog naming a file: or data: manifest gets no release.
    if (!m_http || !http::isWebUrl(url) || deadline.hasExpired())
        co_return std::nullopt;

    QNetworkRequest request{QUrl(url)};
    // The reply belongs to this fetch, not to the HTTP client, so closing the client never deletes
    // a reply QCoro is waiting on (it would then never wake the fetch).
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_http->get(request));
    reply->setParent(nullptr);
    std::erase_if(m_inFlight, [](const QPointer<QNetworkReply> &r) { return r.isNull(); });
    m_inFlight.emplace_back(reply.get());
    http::limitBody(reply.get(), limit);
    http::trackOrigin(reply.get());

    // The time-out bounds the whole exchange. QCoro wakes the fetch on a later turn of the event
    // loop, never inside the reply's signal, also when dispose() aborts it.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    if (!co_await qCoro(reply.get()).waitForFinished(std::max(remaining, std::chrono::milliseconds(1)))) {
        // Over time: abandoned; whatever still arrives is dropped.
        reply->abort();
        co_return std::nullopt;
    }
    if (const std::optional<QString> failure = http::proxyFailure(*reply))
        m_proxyFailure = failure;
    // A body that arrived whole before the limit could stop it has ended without an error, but is
    // still too large.
    if (reply->error() != QNetworkReply::NoError || http::bodyTooLarge(*reply) ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || reply->bytesAvailable() > limit)
        co_return std::nullopt;
    co_return Body{reply->readAll(), QString::fromLatin1(reply->rawHeader("Content-Type")), http::cameSecurely(*reply)};
}

QCoro::Task<CatalogLoadResult> CatalogService::fetchCatalog() {
    const auto keepAlive = weak_from_this().lock();
    if (const std::optional<Body> body = co_await fetchBody(catalogUrl(), http::documentLimit, QDeadlineTimer(m_timeout))) {
        if (const std::optional<Json> json = detail::documentFromAnswer(200, body->bytes, body->contentType)) {
            if (std::optional<Catalog> catalog = detail::remoteCatalog(*json, m_siteUrl))
                co_return CatalogLoadResult{std::move(*catalog), CatalogSource::remote, body->secure};
        }
    }
    co_return CatalogLoadResult{loadBundledCatalog(m_bundledCatalogPath, m_siteUrl), CatalogSource::bundled, true};
}

QCoro::Task<std::optional<AppRelease>> CatalogService::fetchRelease(QString manifestUrl, QString appId, QString name,
                                                                    QString baseUrl,
                                                                    std::shared_ptr<ReleaseReport> report,
                                                                    bool namedSecurely) {
    // The manifest and its signature share one exchange's time.
    const QDeadlineTimer deadline(m_timeout);
    const std::optional<Body> manifest = co_await fetchBody(manifestUrl, http::documentLimit, deadline);
    if (!manifest)
        co_return std::nullopt;
    const auto refuse = [&](ReleaseRefusal reason) {
        if (report)
            report->unverified.append({name, reason});
    };

    std::optional<ReleaseStamp> stamp;
    if (m_verifier && m_verifier->isEnabled()) {
        // Made before it is awaited: g++ 12 mishandles temporaries inside a co_await expression.
        QCoro::Task<std::optional<Body>> fetchSignature =
            fetchBody(manifestUrl + QStringLiteral(".minisig"), minisign::maxSignatureFileSize, deadline);
        const std::optional<Body> signature = co_await std::move(fetchSignature);
        std::optional<QByteArray> signatureFile;
        if (signature)
            signatureFile = signature->bytes;
        const std::variant<ReleaseStamp, ReleaseRefusal> checked = m_verifier->checkSignature(manifest->bytes, signatureFile);
        if (const auto *reason = std::get_if<ReleaseRefusal>(&checked)) {
            refuse(*reason);
            co_return std::nullopt;
        }
        stamp = std::get<ReleaseStamp>(checked);
    }

    std::optional<AppRelease> release;
    try {
        const std::optional<Json> json = detail::documentFromAnswer(200, manifest->bytes, manifest->contentType);
        if (!json)
            co_return std::nullopt;
        release = detail::releaseForCurrentPlatform(*json, baseUrl);
    } catch (const Error &) {
        co_return std::nullopt;
    }
    if (release && stamp) {
        if (const std::optional<ReleaseRefusal> reason = m_verifier->accept(appId, *release, *stamp)) {
            refuse(*reason);
            co_return std::nullopt;
        }
    }
    if (!release)
        co_return std::nullopt;
    co_return release->withSecureNaming(manifest->secure && namedSecurely);
}

QCoro::Task<std::optional<AppRelease>> CatalogService::fetchLatestRelease(CatalogEntry entry, QString baseUrl,
                                                                          std::shared_ptr<ReleaseReport> report,
                                                                          bool catalogSecure) {
    const auto keepAlive = weak_from_this().lock();
    if (!entry.latestManifestUrl())
        co_return std::nullopt;
    // Made before it is awaited: g++ 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<std::optional<AppRelease>> release =
        fetchRelease(*entry.latestManifestUrl(), entry.id(), entry.name(), baseUrl, report, catalogSecure);
    co_return co_await std::move(release);
}

QCoro::Task<std::optional<AppRelease>> CatalogService::fetchSelfUpdateRelease(QString baseUrl,
                                                                              std::shared_ptr<ReleaseReport> report) {
    const auto keepAlive = weak_from_this().lock();
    QCoro::Task<std::optional<AppRelease>> fetch =
        fetchRelease(selfUpdateManifestUrl(), ReleaseVerifier::hubAppId(), QStringLiteral("Quendra Core"), baseUrl, report,
                     true /* named by nobody: its own address decides */);
    const std::optional<AppRelease> release = co_await std::move(fetch);
    if (!release)
        co_return std::nullopt;
    try {
        const Version running = Version::parse(m_runningVersion());
        if (release->semver().isGreaterThan(running))
            co_return release;
    } catch (const Error &) {
    }
    co_return std::nullopt;
}

}  // namespace quendra
