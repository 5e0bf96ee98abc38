/*
 * Builds a release record from a decoded manifest: the platform block is chosen first, then the
 * required members are read and checked, and last the download address is made absolute. A parsed
 * record starts with securelyNamed false; withSecureNaming returns a changed copy and leaves the
 * original alone. The version is kept as text and parsed on each semver() call.
 */
#include "models/app_release.h"

#include "core/errors.h"

#include <nlohmann/json.hpp>

namespace quendra {

namespace detail {

QString resolveUrl(const QString &base, const QString &path) {
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return path;
    // One trailing slash is dropped so the joins below add exactly one: base "b/" with path
    // "/a.zip" gives "b/a.zip".
    const QString trimmedBase = base.endsWith(u'/') ? base.left(base.size() - 1) : base;
    if (path.startsWith(u'/'))
        return trimmedBase + path;
    return trimmedBase + u'/' + path;
}

}  // namespace detail

AppRelease::AppRelease(QString version, QString downloadUrl, QString filename,
                       std::optional<QString> sha256, bool securelyNamed)
    : m_version(std::move(version)), m_downloadUrl(std::move(downloadUrl)),
      m_filename(std::move(filename)), m_sha256(std::move(sha256)), m_securelyNamed(securelyNamed) {}

AppRelease AppRelease::withSecureNaming(bool securelyNamed) const {
    AppRelease release = *this;
    release.m_securelyNamed = securelyNamed;
    return release;
}

AppRelease AppRelease::fromManifest(const Json &json, const QString &baseUrl) {
    using namespace json;
    // Without a "windows" or "mac" key the manifest is flat, and the release members are read from
    // the top level.
    const Json *platform = &json;
    if (json.contains("windows") || json.contains("mac")) {
        platform = member(json, "windows");
        if (!platform || !platform->is_object())
            throw FormatError(QStringLiteral("No release for current platform in manifest."));
    }

    // A top-level version wins over the one inside the platform block.
    std::optional<QString> version = optionalString(json, "version");
    if (!version)
        version = optionalString(*platform, "version");
    const std::optional<QString> downloadUrl = optionalString(*platform, "downloadUrl");
    const std::optional<QString> filename = optionalString(*platform, "filename");

    if (!version || !downloadUrl || !filename)
        throw FormatError(QStringLiteral("Manifest missing version, downloadUrl, or filename."));
    // An empty filename passes the presence test above but fails here, having no suffix.
    if (!isFilenameForCurrentPlatform(*filename))
        throw FormatError(QStringLiteral("Installer ") + *filename + QStringLiteral(" is not for this platform."));

    const QString resolved = detail::resolveUrl(baseUrl, *downloadUrl);
    // Read only for the type check: a non-integer build throws TypeError.
    optionalInteger(*platform, "build");
    std::optional<QString> sha256 = optionalString(*platform, "sha256");
    optionalString(json, "published");

    return AppRelease(*version, resolved, *filename, std::move(sha256));
}

bool AppRelease::isFilenameForCurrentPlatform(const QString &filename) {
    const QString lower = filename.toLower();
    return lower.endsWith(QLatin1String(".exe")) || lower.endsWith(QLatin1String(".msi")) ||
           lower.endsWith(QLatin1String(".zip"));
}

Version AppRelease::semver() const {
    try {
        return Version::parse(m_version);
    } catch (const Error &) {
        return Version();
    }
}

}  // namespace quendra
