// A release manifest answer (first line: the base URL, second: Content-Type, then the body) ->
// the release, with its download URL resolved against the base, or one of the three format
// errors, or a type error. The manifest rules are checked again here, written apart from the
// reader.

#include "document_rules.h"
#include "fuzz_support.h"

#include "core/errors.h"
#include "models/app_release.h"
#include "models/json.h"
#include "models/version.h"
#include "services/catalog_service.h"

#include <nlohmann/json.hpp>

#include <variant>

using namespace quendra;
using quendra::fuzz::check;
using quendra::fuzz::isWholeNumber;
using quendra::fuzz::present;
using quendra::fuzz::resolved;

namespace {

const QString noPlatform = QStringLiteral("No release for current platform in manifest.");
const QString missingMember = QStringLiteral("Manifest missing version, downloadUrl, or filename.");

struct Refused {
    QString message;
};
struct WrongType {};
using Outcome = std::variant<AppRelease, Refused, WrongType>;

std::optional<QString> textOf(const Json *value) {
    return value ? std::optional(QString::fromStdString(value->get<std::string>())) : std::nullopt;
}

bool wrongType(const Json &object, const char *key, bool (*isType)(const Json &)) {
    const Json *value = present(object, key);
    return value && !isType(*value);
}

bool isString(const Json &value) { return value.is_string(); }
// The platform rule as written: the name in lower case ends with one of the three extensions.
// (Lower case, not case folding: a long s is no s here.)
bool installerName(const QString &name) {
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".exe")) || lower.endsWith(QLatin1String(".msi")) ||
           lower.endsWith(QLatin1String(".zip"));
}

// The manifest rules, step by step.
Outcome expected(const Json &json, const QString &baseUrl) {
    const Json *platform = &json;
    if (json.contains("windows") || json.contains("mac")) {
        platform = present(json, "windows");
        if (!platform || !platform->is_object())
            return Refused{noPlatform};
    }
    if (wrongType(json, "version", isString))
        return WrongType{};
    std::optional<QString> version = textOf(present(json, "version"));
    if (!version) {
        if (wrongType(*platform, "version", isString))
            return WrongType{};
        version = textOf(present(*platform, "version"));
    }
    if (wrongType(*platform, "downloadUrl", isString) || wrongType(*platform, "filename", isString))
        return WrongType{};
    const std::optional<QString> downloadUrl = textOf(present(*platform, "downloadUrl"));
    const std::optional<QString> filename = textOf(present(*platform, "filename"));
    if (!version || !downloadUrl || !filename)
        return Refused{missingMember};
    if (!installerName(*filename))
        return Refused{QStringLiteral("Installer ") + *filename + QStringLiteral(" is not for this platform.")};
    if (wrongType(*platform, "build", isWholeNumber) || wrongType(*platform, "sha256", isString) ||
        wrongType(json, "published", isString))
        return WrongType{};
    return AppRelease(*version, resolved(baseUrl, *downloadUrl), *filename, textOf(present(*platform, "sha256")));
}

Outcome actual(const Json &json, const QString &baseUrl) {
    try {
        return AppRelease::fromManifest(json, baseUrl);
    } catch (const TypeError &) {
        return WrongType{};
    } catch (const FormatError &error) {
        return Refused{error.message()};
    }
}

QString describe(const Outcome &outcome) {
    if (const auto *release = std::get_if<AppRelease>(&outcome))
        return QStringLiteral("release %1 %2 %3").arg(release->version(), release->downloadUrl(), release->filename());
    if (const auto *refused = std::get_if<Refused>(&outcome))
        return QStringLiteral("format error: ") + refused->message;
    return QStringLiteral("type error");
}

bool same(const Outcome &a, const Outcome &b) {
    if (a.index() != b.index())
        return false;
    if (const auto *release = std::get_if<AppRelease>(&a))
        return *release == std::get<AppRelease>(b);
    if (const auto *refused = std::get_if<Refused>(&a))
        return refused->message == std::get<Refused>(b).message;
    return true;
}

// URL resolution: absolute addresses stay, one "/" joins, a leading "/" of the path and a
// trailing "/" of the base make no difference.
void checkResolution(const QString &base, const QString &path) {
    const QString url = detail::resolveUrl(base, path);
    const bool absolute = path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
    if (absolute) {
        check(url == path, "an absolute address is used unchanged", url);
        return;
    }
    check(url.endsWith(path), "a resolved URL ends with its path", url);
    if (!path.startsWith(u'/'))
        check(detail::resolveUrl(base, u'/' + path) == url, "a leading / of the path makes no difference", url);
    if (!base.endsWith(u'/'))
        check(detail::resolveUrl(base + u'/', path) == url, "a trailing / of the base makes no difference", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString baseUrl = input.utf8Line();
    const QString contentType = input.latin1Line();
    const QByteArray body = input.rest();

    // A body that the rules decode and read as a JSON object is a manifest document.
    const std::optional<Json> document = detail::documentFromAnswer(200, body, contentType);
    const std::optional<Json> object = fuzz::documentObject(body, contentType);
    check(document.has_value() == object.has_value(),
          object ? "a body holding a JSON object gives a document" : "only a JSON object gives a document", contentType);
    if (!document)
        return 0;
    check(*document == *object, "the document is the object the body holds");

    const Outcome want = expected(*document, baseUrl);
    const Outcome got = actual(*document, baseUrl);
    check(same(want, got), "the manifest is read by its rules",
          QStringLiteral("expected %1, got %2").arg(describe(want), describe(got)));

    // What the catalog service makes of it: the release, nothing for a format error, and a type
    // error goes on to the caller.
    try {
        const std::optional<AppRelease> release = detail::releaseForCurrentPlatform(*document, baseUrl);
        check(release.has_value() == std::holds_alternative<AppRelease>(want), "a format error is no release");
        if (release)
            check(*release == std::get<AppRelease>(want), "the service gives the release of the manifest");
    } catch (const TypeError &) {
        check(std::holds_alternative<WrongType>(want), "only a type error passes through the service");
    }

    if (const auto *release = std::get_if<AppRelease>(&got)) {
        Version parsed;
        try {
            parsed = Version::parse(release->version());
        } catch (const FormatError &) {
        }
        check(release->semver() == parsed, "semver is the parsed version, 0.0.0 when it does not parse",
              release->version());
        checkResolution(baseUrl, QString::fromStdString(
                                     (document->contains("windows") ? document->at("windows") : *document).at("downloadUrl")
                                         .get<std::string>()));
    }
    if (const Json *url = present(*document, "downloadUrl"); url && url->is_string())
        checkResolution(baseUrl, QString::fromStdString(url->get<std::string>()));
    return 0;
}
