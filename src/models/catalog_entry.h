#pragma once

#include "models/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quendra {

// One app of the catalog.
class CatalogEntry {
public:
    struct Fields {
        QString id;
        QString name;
        QString tagline;
        QString productUrl;
        QString iconUrl;
        std::optional<QString> latestManifestUrl;
        bool comingSoon = false;
        std::optional<QString> registryGuid;
        std::optional<QString> executable;
        QStringList searchFolders;
        std::optional<QString> bundleName;
    };

    explicit CatalogEntry(Fields fields);

    // Parses one entry object; throws FormatError or TypeError for an entry that breaks the
    // document's rules. Relative paths are resolved against `baseUrl`.
    static CatalogEntry fromJson(const Json &json, const QString &baseUrl);

    // Any JSON value to a list of texts: empty unless an array; elements as text, empty texts
    // dropped.
    static QStringList parseStringList(const Json &value);

    const QString &id() const { return m_fields.id; }
    const QString &name() const { return m_fields.name; }
    const QString &tagline() const { return m_fields.tagline; }
    const QString &productUrl() const { return m_fields.productUrl; }
    const QString &iconUrl() const { return m_fields.iconUrl; }
    const std::optional<QString> &latestManifestUrl() const { return m_fields.latestManifestUrl; }
    bool comingSoon() const { return m_fields.comingSoon; }
    const std::optional<QString> &registryGuid() const { return m_fields.registryGuid; }
    const std::optional<QString> &executable() const { return m_fields.executable; }
    const QStringList &searchFolders() const { return m_fields.searchFolders; }
    const std::optional<QString> &bundleName() const { return m_fields.bundleName; }

    bool hasDesktopInstaller() const;
    bool supportsWindowsPathDetection() const;

private:
    Fields m_fields;
};

// The list of apps the hub offers.
class Catalog {
public:
    Catalog(QString baseUrl, QList<CatalogEntry> apps);

    // Parses a decoded catalog document; throws FormatError or TypeError when it is invalid.
    // `defaultBaseUrl` stands in for a missing `baseUrl` (the vendor site address).
    static Catalog fromJson(const Json &json, const QString &defaultBaseUrl);

    const QString &baseUrl() const { return m_baseUrl; }
    const QList<CatalogEntry> &apps() const { return m_apps; }

private:
    QString m_baseUrl;
    QList<CatalogEntry> m_apps;
};

}  // namespace quendra
