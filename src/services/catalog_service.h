#pragma once

#include "core/site.h"
#include "models/app_release.h"
#include "models/catalog_entry.h"
#include "models/json.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace quendra {

enum class CatalogSource { remote, bundled };

struct CatalogLoadResult {
    Catalog catalog{QString(), {}};
    CatalogSource source = CatalogSource::bundled;
};

// Fetches the catalog, each app's release manifest and the hub's own release manifest from the
// vendor site. A remote document that cannot be had never surfaces as an error: the catalog
// falls back to the built-in one and a manifest counts as no release. Only a broken built-in
// catalog reaches the caller.
//
// Keep it in a std::shared_ptr when it may be released while a fetch is suspended: every fetch
// then keeps it alive until it ends.
class CatalogService : public std::enable_shared_from_this<CatalogService> {
public:
    static QString defaultRunningVersion();
    static constexpr const char *builtInCatalogPath = ":/assets/catalog/default_catalog.json";

    // `timeout` bounds each whole exchange (connection, head and body). `siteUrl` is the vendor
    // site's scheme and host. `runningVersion` gives the running hub's version.
    explicit CatalogService(std::chrono::milliseconds timeout = std::chrono::seconds(12),
                            QString siteUrl = site::vendorSiteUrl(),
                            std::function<QString()> runningVersion = &CatalogService::defaultRunningVersion,
                            QString bundledCatalogPath = QString::fromLatin1(builtInCatalogPath));
    ~CatalogService();

    CatalogService(const CatalogService &) = delete;
    CatalogService &operator=(const CatalogService &) = delete;

    QString catalogUrl() const;
    QString selfUpdateManifestUrl() const;

    // The remote catalog, or the built-in one when the remote one cannot be had. Throws only
    // when the built-in catalog cannot be read or is invalid.
    QCoro::Task<CatalogLoadResult> fetchCatalog();
    // The entry's latest release, its download URL resolved against `baseUrl`; nullopt when
    // the entry has no manifest or the manifest cannot be had or read. Never throws.
    QCoro::Task<std::optional<AppRelease>> fetchLatestRelease(CatalogEntry entry, QString baseUrl);
    // The hub's latest release when it ranks above the running hub; nullopt otherwise. Never
    // throws.
    QCoro::Task<std::optional<AppRelease>> fetchSelfUpdateRelease(QString baseUrl);

    // Closes the HTTP client. Requests in flight are abandoned and every later fetch falls back.
    void dispose();

    // Reads and parses the built-in catalog at a resource or file path; throws when it is
    // missing, not JSON or not a valid catalog document.
    static Catalog loadBundledCatalog(const QString &path, const QString &defaultBaseUrl);

private:
    // GETs `url` under the exchange rule and decodes the body as a JSON object; nullopt for
    // anything but status 200 with a JSON object within the time limit.
    QCoro::Task<std::optional<Json>> fetchObject(QString url);

    std::chrono::milliseconds m_timeout;
    QString m_siteUrl;
    std::function<QString()> m_runningVersion;
    QString m_bundledCatalogPath;
    std::unique_ptr<QNetworkAccessManager> m_http;
    // Replies of the fetches in flight, which own them; dispose() aborts them.
    std::vector<QPointer<QNetworkReply>> m_inFlight;
};

namespace detail {

// The release of a manifest for this platform; nullopt when the manifest has a format error.
// Type errors go through.
std::optional<AppRelease> releaseForCurrentPlatform(const Json &json, const QString &baseUrl);

// The JSON object of a remote document's answer; nullopt for any status but 200 and for a body
// that, decoded by its Content-Type, is not a JSON object.
std::optional<Json> documentFromAnswer(int status, const QByteArray &body, const QString &contentType);

// The catalog of a remote document; nullopt when it is invalid and the built-in catalog is to
// take its place.
std::optional<Catalog> remoteCatalog(const Json &document, const QString &siteUrl);

}  // namespace detail

}  // namespace quendra
