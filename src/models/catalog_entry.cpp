/*
 * Turns a decoded catalog document into a list of entries, passing the catalog's base URL down so
 * that each entry can make its relative paths absolute. Exceptions from an entry are not caught
 * here, so one bad entry fails the whole catalog. The two predicates at the end of the entry code
 * derive their answers from the parsed fields.
 */
#include "models/catalog_entry.h"

#include "core/errors.h"
#include "models/app_release.h"

#include <nlohmann/json.hpp>

namespace quendra {

namespace {

// Null counts as missing, but an empty string is accepted.
QString requiredString(const Json &json, std::string_view key) {
    std::optional<QString> value = json::optionalString(json, key);
    if (!value)
        throw FormatError(QStringLiteral("Catalog entry is missing \"%1\".").arg(QLatin1String(key)));
    return *value;
}

}  // namespace

CatalogEntry::CatalogEntry(Fields fields) : m_fields(std::move(fields)) {}

CatalogEntry CatalogEntry::fromJson(const Json &json, const QString &baseUrl) {
    using namespace json;
    using detail::resolveUrl;
    Fields f;
    f.id = requiredString(json, "id");
    f.name = requiredString(json, "name");
    f.tagline = optionalString(json, "tagline").value_or(QString());
    // A missing iconPath resolves as an empty path, giving the base with a trailing slash.
    f.iconUrl = resolveUrl(baseUrl, optionalString(json, "iconPath").value_or(QString()));
    f.productUrl = resolveUrl(baseUrl, optionalString(json, "productUrl").value_or(QStringLiteral("/")));
    const std::optional<QString> manifest = optionalString(json, "latestManifest");
    // An empty path stays unset, since resolving it would yield the site root and make
    // hasDesktopInstaller() true.
    if (manifest && !manifest->isEmpty())
        f.latestManifestUrl = resolveUrl(baseUrl, *manifest);
    f.comingSoon = optionalBool(json, "comingSoon").value_or(false);

    if (const Json *windows = optionalObject(json, "windows")) {
        f.registryGuid = optionalString(*windows, "registryGuid");
        f.executable = optionalString(*windows, "executable");
        // Fetched untyped, so a value that is not an array gives an empty list instead of a
        // TypeError.
        if (const Json *folders = member(*windows, "searchFolders"))
            f.searchFolders = parseStringList(*folders);
    }
    if (const Json *mac = optionalObject(json, "mac")) {
        f.bundleName = optionalString(*mac, "bundleName");
        // The other platform's download members are only checked for their type.
        if (const std::optional<QString> downloadUrl = optionalString(*mac, "downloadUrl"))
            resolveUrl(baseUrl, *downloadUrl);
        optionalString(*mac, "filename");
        optionalString(*mac, "sha256");
    }
    return CatalogEntry(std::move(f));
}

QStringList CatalogEntry::parseStringList(const Json &value) {
    QStringList list;
    if (!value.is_array())
        return list;
    for (const Json &element : value) {
        // Non-string elements are kept as text: ["a", 5, ""] becomes "a" and "5".
        QString text = json::toText(element);
        if (!text.isEmpty())
            list.append(std::move(text));
    }
    return list;
}

bool CatalogEntry::hasDesktopInstaller() const {
    // fromJson never stores an empty URL; the last test covers entries built directly from Fields.
    return !m_fields.comingSoon && m_fields.latestManifestUrl && !m_fields.latestManifestUrl->isEmpty();
}

bool CatalogEntry::supportsWindowsPathDetection() const {
    return m_fields.executable && !m_fields.executable->isEmpty() && !m_fields.searchFolders.isEmpty();
}

Catalog::Catalog(QString baseUrl, QList<CatalogEntry> apps)
    : m_baseUrl(std::move(baseUrl)), m_apps(std::move(apps)) {}

Catalog Catalog::fromJson(const Json &json, const QString &defaultBaseUrl) {
    using namespace json;
    // The default applies when the member is absent or null; an empty string is kept.
    const QString baseUrl = optionalString(json, "baseUrl").value_or(defaultBaseUrl);
    const Json *elements = optionalArray(json, "apps");
    // Checked before the early return, so a non-integer version throws even without apps.
    optionalInteger(json, "version");

    QList<CatalogEntry> apps;
    if (!elements)
        return Catalog(baseUrl, std::move(apps));
    apps.reserve(qsizetype(elements->size()));
    for (const Json &element : *elements) {
        // Otherwise a number or null here would be reported as a missing "id".
        if (!element.is_object())
            throw TypeError(QStringLiteral("Every element of \"apps\" must be an object."));
        apps.append(CatalogEntry::fromJson(element, baseUrl));
    }
    return Catalog(baseUrl, std::move(apps));
}

}  // namespace quendra
