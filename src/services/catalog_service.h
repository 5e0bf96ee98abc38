#pragma once

#include "core/site.h"
#include "models/app_release.h"
#include "models/catalog_entry.h"
#include "models/json.h"
#include "services/release_verifier.h"

#include <QDeadlineTimer>
#include <QList>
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
    // The catalog came over HTTPS (or from this machine's loopback); the built-in one counts too.
    bool secure = true;
};

// The releases of one refresh that were refused because their signature did not vouch for them.
struct ReleaseReport {
    struct Refused {
        QString name;  // the app's name; "Quendra Core" for the hub
        ReleaseRefusal reason;
    };
    QList<Refused> unverified;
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

    // `timeout` bounds each whole exchange (connection, head and body), a manifest's with its
    // signature's. `siteUrl` is the vendor site's scheme and host. `runningVersion` gives the
    // running hub's version. `verifier` checks the signatures of release manifests when keys
    // are pinned.
    explicit CatalogService(std::chrono::milliseconds timeout = std::chrono::seconds(12),
                            QString siteUrl = site::vendorSiteUrl(),
                            std::function<QString()> runningVersion = &CatalogService::defaultRunningVersion,
                            QString bundledCatalogPath = QString::fromLatin1(builtInCatalogPath),
                            std::shared_ptr<ReleaseVerifier> verifier = ReleaseVerifier::pinned());
    ~CatalogService();

    CatalogService(const CatalogService &) = delete;
    CatalogService &operator=(const CatalogService &) = delete;

    QString catalogUrl() const;
    QString selfUpdateManifestUrl() const;

    // The remote catalog, or the built-in one when the remote one cannot be had. Throws only
    // when the built-in catalog cannot be read or is invalid.
    QCoro::Task<CatalogLoadResult> fetchCatalog();
    // The entry's latest release, its download URL resolved against `baseUrl`; nullopt when
    // the entry has no manifest or the manifest cannot be had, read or (with keys pinned)
    // verified. A manifest refused for its signature is added to `report`. Never throws. The
    // release counts as securely named when its manifest came securely and `catalogSecure` says
    // the catalog naming the manifest did too.
    QCoro::Task<std::optional<AppRelease>> fetchLatestRelease(CatalogEntry entry, QString baseUrl,
                                                              std::shared_ptr<ReleaseReport> report = nullptr,
                                                              bool catalogSecure = false);
    // The hub's latest release when it ranks above the running hub; nullopt otherwise. Never
    // throws.
    QCoro::Task<std::optional<AppRelease>> fetchSelfUpdateRelease(QString baseUrl,
                                                                  std::shared_ptr<ReleaseReport> report = nullptr);

    const std::shared_ptr<ReleaseVerifier> &verifier() const { return m_verifier; }

    // Closes the HTTP client. Requests in flight are abandoned and every later fetch falls back.
    void dispose();

    // The message of the last fetch that failed at the proxy server (it refused the connection,
    // asked for credentials the hub does not have, ...), once: the next call gives null.
    std::optional<QString> takeProxyFailure();

    // Reads and parses the built-in catalog at a resource or file path; throws when it is
    // missing, not JSON or not a valid catalog document.
    static Catalog loadBundledCatalog(const QString &path, const QString &defaultBaseUrl);

private:
    struct Body {
        QByteArray bytes;
        QString contentType;
        bool secure = false;  // the request and its redirects used secure origins only
    };
    // GETs `url` and gives its body; nullopt for anything but status 200 with at most `limit`
    // bytes before `deadline`.
    QCoro::Task<std::optional<Body>> fetchBody(QString url, qint64 limit, QDeadlineTimer deadline);
    // A release manifest: its release for this platform, checked against its signature when
    // keys are pinned; a refusal for its signature goes into `report` under `name`. The release
    // is securely named when the manifest came securely and so did what named it (`namedSecurely`).
    QCoro::Task<std::optional<AppRelease>> fetchRelease(QString manifestUrl, QString appId, QString name,
                                                        QString baseUrl, std::shared_ptr<ReleaseReport> report,
                                                        bool namedSecurely);

    std::chrono::milliseconds m_timeout;
    QString m_siteUrl;
    std::function<QString()> m_runningVersion;
    QString m_bundledCatalogPath;
    std::shared_ptr<ReleaseVerifier> m_verifier;
    std::unique_ptr<QNetworkAccessManager> m_http;
    // Replies of the fetches in flight, which own them; dispose() aborts them.
    std::vector<QPointer<QNetworkReply>> m_inFlight;
    std::optional<QString> m_proxyFailure;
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
