#include "models/catalog_entry.h"

#include "core/errors.h"
#include "models/app_release.h"

namespace quendra {

namespace {

QString requiredString(const JsonObject &json, const QString &key) {
    std::optional<QString> value = detail::optionalString(json, key);
    if (!value)
        throw FormatError(QStringLiteral("Catalog entry is missing \"%1\".").arg(key));
    return *value;
}

}  // namespace

CatalogEntry::CatalogEntry(Fields fields) : m_fields(std::move(fields)) {}

CatalogEntry CatalogEntry::fromJson(const JsonObject &json, const QString &baseUrl) {
    using namespace detail;
    Fields f;
    f.id = requiredString(json, QStringLiteral("id"));
    f.name = requiredString(json, QStringLiteral("name"));
    f.tagline = optionalString(json, QStringLiteral("tagline")).value_or(QString());
    f.iconUrl = resolveUrl(baseUrl, optionalString(json, QStringLiteral("iconPath")).value_or(QString()));
    f.productUrl = resolveUrl(baseUrl, optionalString(json, QStringLiteral("productUrl")).value_or(QStringLiteral("/")));
    const std::optional<QString> manifest = optionalString(json, QStringLiteral("latestManifest"));
    if (manifest && !manifest->isEmpty())
        f.latestManifestUrl = resolveUrl(baseUrl, *manifest);
    f.comingSoon = optionalBool(json, QStringLiteral("comingSoon")).value_or(false);

    if (const std::optional<JsonObject> windows = optionalObject(json, QStringLiteral("windows"))) {
        f.registryGuid = optionalString(*windows, QStringLiteral("registryGuid"));
        f.executable = optionalString(*windows, QStringLiteral("executable"));
        f.searchFolders = parseStringList(windows->value(QStringLiteral("searchFolders")));
    }
    if (const std::optional<JsonObject> mac = optionalObject(json, QStringLiteral("mac"))) {
        f.bundleName = optionalString(*mac, QStringLiteral("bundleName"));
        // The other platform's download members are only checked for their type.
        if (const std::optional<QString> downloadUrl = optionalString(*mac, QStringLiteral("downloadUrl")))
            resolveUrl(baseUrl, *downloadUrl);
        optionalString(*mac, QStringLiteral("filename"));
        optionalString(*mac, QStringLiteral("sha256"));
    }
    return CatalogEntry(std::move(f));
}

QStringList CatalogEntry::parseStringList(const JsonValue &value) {
    QStringList list;
    for (const JsonValue &element : value.toArray()) {
        QString text = element.toText();
        if (!text.isEmpty())
            list.append(std::move(text));
    }
    return list;
}

bool CatalogEntry::hasDesktopInstaller() const {
    return !m_fields.comingSoon && m_fields.latestManifestUrl && !m_fields.latestManifestUrl->isEmpty();
}

bool CatalogEntry::supportsWindowsPathDetection() const {
    return m_fields.executable && !m_fields.executable->isEmpty() && !m_fields.searchFolders.isEmpty();
}

Catalog::Catalog(QString baseUrl, QList<CatalogEntry> apps)
    : m_baseUrl(std::move(baseUrl)), m_apps(std::move(apps)) {}

Catalog Catalog::fromJson(const JsonObject &json, const QString &defaultBaseUrl) {
    using namespace detail;
    const QString baseUrl = optionalString(json, QStringLiteral("baseUrl")).value_or(defaultBaseUrl);
    const JsonArray elements = optionalArray(json, QStringLiteral("apps")).value_or(JsonArray());
    optionalInteger(json, QStringLiteral("version"));

    QList<CatalogEntry> apps;
    apps.reserve(elements.size());
    for (const JsonValue &element : elements) {
        if (!element.isObject())
            throw TypeError(QStringLiteral("Every element of \"apps\" must be an object."));
        apps.append(CatalogEntry::fromJson(element.toObject(), baseUrl));
    }
    return Catalog(baseUrl, std::move(apps));
}

}  // namespace quendra
