#pragma once

#include "models/json.h"
#include "models/version.h"

#include <QString>

#include <optional>

namespace quendra {

// The newest release of an app (or of the hub), as its release manifest names it.
class AppRelease {
public:
    AppRelease(QString version, QString downloadUrl, QString filename, std::optional<QString> sha256,
               bool securelyNamed = false);

    // Parses a decoded manifest. Throws FormatError (with one of the three fixed messages) for a
    // manifest without a release for this platform, and TypeError for a member of the wrong
    // JSON type. `downloadUrl` is resolved against `baseUrl`.
    static AppRelease fromManifest(const Json &json, const QString &baseUrl);

    // True when the installer file name suits this platform (.exe, .msi or .zip, any case).
    static bool isFilenameForCurrentPlatform(const QString &filename);

    const QString &version() const { return m_version; }
    const QString &downloadUrl() const { return m_downloadUrl; }
    const QString &filename() const { return m_filename; }
    const std::optional<QString> &sha256() const { return m_sha256; }
    // True when the manifest naming this release, and the catalog naming that manifest, came
    // over HTTPS (or from the hub itself, or this machine's loopback): only then can its digest
    // vouch for an installer fetched over plain http.
    bool securelyNamed() const { return m_securelyNamed; }
    AppRelease withSecureNaming(bool securelyNamed) const;

    // The parsed version; 0.0.0 when the version text does not parse. Never throws.
    Version semver() const;

    friend bool operator==(const AppRelease &, const AppRelease &) = default;

private:
    QString m_version;
    QString m_downloadUrl;
    QString m_filename;
    std::optional<QString> m_sha256;
    bool m_securelyNamed = false;
};

namespace detail {

// Joins a path to a base URL with exactly one "/" between them; "http://" and "https://"
// values are taken as they are.
QString resolveUrl(const QString &base, const QString &path);

}  // namespace detail

}  // namespace quendra
