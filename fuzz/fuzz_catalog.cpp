// A remote catalog answer (first line: Content-Type, then the body) -> the catalog, or the
// built-in catalog in its place. The body's decoding and the document rules are checked again
// here, written apart from the reader (document_rules.h), so a document the reader takes or
// refuses wrongly ends the run.

#include "document_rules.h"
#include "fuzz_support.h"

#include "models/catalog_entry.h"
#include "models/json.h"
#include "services/catalog_service.h"

#include <nlohmann/json.hpp>


using namespace quendra;
using quendra::fuzz::check;
using quendra::fuzz::isWholeNumber;
using quendra::fuzz::present;
using quendra::fuzz::resolved;

namespace {

const QString siteUrl = QStringLiteral("https://quendra.example");

QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

bool stringOrAbsent(const Json &object, const char *key) {
    const Json *value = present(object, key);
    return !value || value->is_string();
}

bool objectOrAbsent(const Json &object, const char *key) {
    const Json *value = present(object, key);
    return !value || value->is_object();
}

bool entryValid(const Json &entry) {
    if (!entry.is_object())
        return false;
    for (const char *key : {"id", "name"}) {
        const Json *value = present(entry, key);
        if (!value || !value->is_string())
            return false;
    }
    for (const char *key : {"tagline", "iconPath", "productUrl", "latestManifest"}) {
        if (!stringOrAbsent(entry, key))
            return false;
    }
    if (const Json *soon = present(entry, "comingSoon"); soon && !soon->is_boolean())
        return false;
    if (!objectOrAbsent(entry, "windows") || !objectOrAbsent(entry, "mac"))
        return false;
    if (const Json *windows = present(entry, "windows")) {
        if (!stringOrAbsent(*windows, "registryGuid") || !stringOrAbsent(*windows, "executable"))
            return false;
    }
    if (const Json *mac = present(entry, "mac")) {
        for (const char *key : {"bundleName", "downloadUrl", "filename", "sha256"}) {
            if (!stringOrAbsent(*mac, key))
                return false;
        }
    }
    return true;
}

bool documentValid(const Json &document) {
    if (!stringOrAbsent(document, "baseUrl"))
        return false;
    if (const Json *version = present(document, "version"); version && !isWholeNumber(*version))
        return false;
    const Json *apps = present(document, "apps");
    if (!apps)
        return true;
    if (!apps->is_array())
        return false;
    for (const Json &entry : *apps) {
        if (!entryValid(entry))
            return false;
    }
    return true;
}

QString optionalText(const Json &object, const char *key, const QString &fallback) {
    const Json *value = present(object, key);
    return value ? text(*value) : fallback;
}

// searchFolders elements as texts: strings as they are, whole numbers in decimal, the three
// words; empty texts dropped. Other kinds only have to come out non-empty.
void checkFolders(const Json &entry, const QStringList &folders) {
    const Json *windows = present(entry, "windows");
    const Json *list = windows ? present(*windows, "searchFolders") : nullptr;
    if (!list || !list->is_array()) {
        check(folders.isEmpty(), "searchFolders that is not an array gives no folders");
        return;
    }
    qsizetype next = 0;
    for (const Json &element : *list) {
        QString expected;
        bool known = true;
        if (element.is_string())
            expected = text(element);
        else if (element.is_number_integer())
            expected = QString::fromStdString(element.dump());
        else if (element.is_boolean())
            expected = element.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        else if (element.is_null())
            expected = QStringLiteral("null");
        else
            known = false;
        if (known && expected.isEmpty())
            continue;
        check(next < folders.size(), "every non-empty searchFolders element is kept");
        if (known)
            check(folders[next] == expected, "a searchFolders element keeps its text", folders[next]);
        ++next;
    }
    check(next == folders.size(), "searchFolders holds nothing else");
    for (const QString &folder : folders)
        check(!folder.isEmpty(), "searchFolders holds no empty text");
}

void checkEntry(const Json &json, const CatalogEntry &entry, const QString &baseUrl) {
    check(entry.id() == text(json.at("id")), "id is taken unchanged");
    check(entry.name() == text(json.at("name")), "name is taken unchanged");
    check(entry.tagline() == optionalText(json, "tagline", QString()), "tagline");
    check(entry.iconUrl() == resolved(baseUrl, optionalText(json, "iconPath", QString())), "iconUrl",
          entry.iconUrl());
    check(entry.productUrl() == resolved(baseUrl, optionalText(json, "productUrl", QStringLiteral("/"))),
          "productUrl", entry.productUrl());
    const QString manifest = optionalText(json, "latestManifest", QString());
    if (manifest.isEmpty())
        check(!entry.latestManifestUrl(), "an empty or absent latestManifest gives no manifest URL");
    else
        check(entry.latestManifestUrl() == resolved(baseUrl, manifest), "latestManifestUrl");
    const Json *soon = present(json, "comingSoon");
    check(entry.comingSoon() == (soon && soon->get<bool>()), "comingSoon");
    check(entry.hasDesktopInstaller() == (!entry.comingSoon() && !manifest.isEmpty()), "hasDesktopInstaller");

    const Json *windows = present(json, "windows");
    const auto windowsText = [windows](const char *key) -> std::optional<QString> {
        const Json *value = windows ? present(*windows, key) : nullptr;
        return value ? std::optional(text(*value)) : std::nullopt;
    };
    check(entry.registryGuid() == windowsText("registryGuid"), "registryGuid is taken unchanged");
    check(entry.executable() == windowsText("executable"), "executable is taken unchanged");
    checkFolders(json, entry.searchFolders());
    check(entry.supportsWindowsPathDetection() ==
              (entry.executable() && !entry.executable()->isEmpty() && !entry.searchFolders().isEmpty()),
          "supportsWindowsPathDetection");
    const Json *mac = present(json, "mac");
    const Json *bundle = mac ? present(*mac, "bundleName") : nullptr;
    check(entry.bundleName() == (bundle ? std::optional(text(*bundle)) : std::nullopt), "bundleName");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The place every refused document falls back to must itself always load.
    const Catalog builtIn =
        CatalogService::loadBundledCatalog(QString::fromLatin1(CatalogService::builtInCatalogPath), siteUrl);
    check(!builtIn.apps().isEmpty(), "the built-in catalog lists apps");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString contentType = input.latin1Line();
    const QByteArray body = input.rest();

    // The answer gives a document exactly when its body, decoded and read by the rules, is a JSON
    // object, and then that object.
    const std::optional<Json> document = detail::documentFromAnswer(200, body, contentType);
    const std::optional<Json> object = fuzz::documentObject(body, contentType);
    check(document.has_value() == object.has_value(),
          object ? "a body holding a JSON object gives a document" : "only a JSON object gives a document", contentType);
    for (const int status : {0, 204, 304, 404, 500})
        check(!detail::documentFromAnswer(status, body, contentType), "only status 200 gives a document");
    if (!document)
        return 0;
    check(*document == *object, "the document is the object the body holds");
    check(json::parse(json::toText(*document)) == *document, "a document prints back to the same value");

    const std::optional<Catalog> catalog = detail::remoteCatalog(*document, siteUrl);
    const bool valid = documentValid(*document);
    check(catalog.has_value() == valid, valid ? "a valid catalog is taken" : "an invalid catalog is refused",
          json::toText(*document));
    if (!catalog)
        return 0;

    const QString baseUrl = optionalText(*document, "baseUrl", siteUrl);
    check(catalog->baseUrl() == baseUrl, "baseUrl is taken unchanged, the site when absent");
    const Json *apps = present(*document, "apps");
    check(catalog->apps().size() == (apps ? qsizetype(apps->size()) : 0), "one entry per element of apps");
    for (qsizetype i = 0; i < catalog->apps().size(); ++i)
        checkEntry((*apps)[std::size_t(i)], catalog->apps()[i], baseUrl);
    return 0;
}
