#include "models/app_release.h"

#include "core/errors.h"

namespace quendra {

namespace detail {

namespace {

const JsonValue *present(const JsonObject &object, const QString &key) {
    const JsonValue *value = object.find(key);
    return (value && !value->isNull()) ? value : nullptr;
}

[[noreturn]] void wrongType(const QString &key, const char *expected) {
    throw TypeError(QStringLiteral("Member \"%1\" must be %2.").arg(key, QLatin1String(expected)));
}

}  // namespace

QString resolveUrl(const QString &base, const QString &path) {
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return path;
    const QString trimmedBase = base.endsWith(u'/') ? base.left(base.size() - 1) : base;
    if (path.startsWith(u'/'))
        return trimmedBase + path;
    return trimmedBase + u'/' + path;
}

std::optional<QString> optionalString(const JsonObject &object, const QString &key) {
    const JsonValue *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        wrongType(key, "a string");
    return value->toString();
}

std::optional<bool> optionalBool(const JsonObject &object, const QString &key) {
    const JsonValue *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        wrongType(key, "a boolean");
    return value->toBool();
}

std::optional<qint64> optionalInteger(const JsonObject &object, const QString &key) {
    const JsonValue *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isInteger())
        wrongType(key, "an integer");
    return value->toInteger();
}

std::optional<JsonObject> optionalObject(const JsonObject &object, const QString &key) {
    const JsonValue *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        wrongType(key, "an object");
    return value->toObject();
}

std::optional<JsonArray> optionalArray(const JsonObject &object, const QString &key) {
    const JsonValue *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        wrongType(key, "an array");
    return value->toArray();
}

}  // namespace detail

AppRelease::AppRelease(QString version, QString downloadUrl, QString filename,
                       std::optional<QString> sha256)
    : m_version(std::move(version)), m_downloadUrl(std::move(downloadUrl)),
      m_filename(std::move(filename)), m_sha256(std::move(sha256)) {}

AppRelease AppRelease::fromManifest(const JsonObject &json, const QString &baseUrl) {
    using namespace detail;
    const QString windowsKey = QStringLiteral("windows");
    JsonObject platform = json;
    if (json.contains(windowsKey) || json.contains(QStringLiteral("mac"))) {
        const JsonValue windows = json.value(windowsKey);
        if (!windows.isObject())
            throw FormatError(QStringLiteral("No release for current platform in manifest."));
        platform = windows.toObject();
    }

    std::optional<QString> version = optionalString(json, QStringLiteral("version"));
    if (!version)
        version = optionalString(platform, QStringLiteral("version"));
    const std::optional<QString> downloadUrl = optionalString(platform, QStringLiteral("downloadUrl"));
    const std::optional<QString> filename = optionalString(platform, QStringLiteral("filename"));

    if (!version || !downloadUrl || !filename)
        throw FormatError(QStringLiteral("Manifest missing version, downloadUrl, or filename."));
    if (!isFilenameForCurrentPlatform(*filename))
        throw FormatError(QStringLiteral("Installer ") + *filename + QStringLiteral(" is not for this platform."));

    const QString resolved = resolveUrl(baseUrl, *downloadUrl);
    optionalInteger(platform, QStringLiteral("build"));
    std::optional<QString> sha256 = optionalString(platform, QStringLiteral("sha256"));
    optionalString(json, QStringLiteral("published"));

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
