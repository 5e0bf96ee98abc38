#pragma once

#include <QList>
#include <QString>

#include <compare>
#include <variant>

namespace quendra {

// One identifier of a pre-release or build list: a number when it reads as one, else text.
using VersionIdentifier = std::variant<qint64, QString>;

// A semantic version MAJOR.MINOR.PATCH[-pre.release][+build.list]. Unlike Semantic
// Versioning 2.0.0, build lists take part in the ranking: 1.2.0+5 ranks above 1.2.0.
class Version {
public:
    Version() = default;
    Version(qint64 major, qint64 minor, qint64 patch, QList<VersionIdentifier> preRelease = {},
            QList<VersionIdentifier> build = {});

    // Throws FormatError when the whole text is not a version.
    static Version parse(const QString &text);

    qint64 major() const { return m_major; }
    qint64 minor() const { return m_minor; }
    qint64 patch() const { return m_patch; }
    const QList<VersionIdentifier> &preRelease() const { return m_preRelease; }
    const QList<VersionIdentifier> &build() const { return m_build; }

    QString toString() const;

    bool isGreaterThan(const Version &other) const { return *this > other; }
    bool isAtLeast(const Version &other) const { return *this >= other; }

    friend std::strong_ordering operator<=>(const Version &a, const Version &b);
    friend bool operator==(const Version &a, const Version &b) { return (a <=> b) == 0; }

private:
    qint64 m_major = 0;
    qint64 m_minor = 0;
    qint64 m_patch = 0;
    QList<VersionIdentifier> m_preRelease;
    QList<VersionIdentifier> m_build;
};

}  // namespace quendra
