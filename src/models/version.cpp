#include "models/version.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace quendra {

namespace {

const QRegularExpression &versionPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d+)\.(\d+)\.(\d+)(-([0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*))?(\+([0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*))?\z)"));
    return pattern;
}

// \d in the pattern only matches ASCII digits because the text is checked for ASCII first.
bool isAscii(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

qint64 parseNumber(const QString &digits, const QString &text) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok)
        throw FormatError(QStringLiteral("Version number out of range in \"%1\".").arg(text));
    return value;
}

QList<VersionIdentifier> parseList(const QString &list) {
    QList<VersionIdentifier> identifiers;
    if (list.isEmpty())
        return identifiers;
    const QStringList parts = list.split(u'.');
    for (const QString &part : parts) {
        bool allDigits = true;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') {
                allDigits = false;
                break;
            }
        }
        bool ok = false;
        const qint64 number = allDigits ? part.toLongLong(&ok, 10) : 0;
        if (ok)
            identifiers.append(number);
        else
            identifiers.append(part);
    }
    return identifiers;
}

std::strong_ordering compareIdentifiers(const VersionIdentifier &a, const VersionIdentifier &b) {
    const bool aNumber = std::holds_alternative<qint64>(a);
    const bool bNumber = std::holds_alternative<qint64>(b);
    if (aNumber && bNumber)
        return std::get<qint64>(a) <=> std::get<qint64>(b);
    if (aNumber != bNumber)
        return aNumber ? std::strong_ordering::less : std::strong_ordering::greater;
    // Character codes position by position; a proper prefix ranks lower.
    const int c = QString::compare(std::get<QString>(a), std::get<QString>(b), Qt::CaseSensitive);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compareLists(const QList<VersionIdentifier> &a, const QList<VersionIdentifier> &b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const auto order = compareIdentifiers(a[i], b[i]);
        if (order != 0)
            return order;
    }
    return a.size() <=> b.size();
}

QString listText(const QList<VersionIdentifier> &list) {
    QStringList parts;
    for (const VersionIdentifier &id : list) {
        parts.append(std::holds_alternative<qint64>(id) ? QString::number(std::get<qint64>(id))
                                                         : std::get<QString>(id));
    }
    return parts.join(u'.');
}

}  // namespace

Version::Version(qint64 major, qint64 minor, qint64 patch, QList<VersionIdentifier> preRelease,
                 QList<VersionIdentifier> build)
    : m_major(major), m_minor(minor), m_patch(patch), m_preRelease(std::move(preRelease)),
      m_build(std::move(build)) {}

Version Version::parse(const QString &text) {
    const QRegularExpressionMatch match = isAscii(text) ? versionPattern().match(text) : QRegularExpressionMatch();
    if (!match.hasMatch())
        throw FormatError(QStringLiteral("\"%1\" is not a version.").arg(text));
    return Version(parseNumber(match.captured(1), text), parseNumber(match.captured(2), text),
                   parseNumber(match.captured(3), text), parseList(match.captured(5)),
                   parseList(match.captured(8)));
}

QString Version::toString() const {
    QString text = QStringLiteral("%1.%2.%3").arg(m_major).arg(m_minor).arg(m_patch);
    if (!m_preRelease.isEmpty())
        text += u'-' + listText(m_preRelease);
    if (!m_build.isEmpty())
        text += u'+' + listText(m_build);
    return text;
}

std::strong_ordering operator<=>(const Version &a, const Version &b) {
    if (auto c = a.m_major <=> b.m_major; c != 0)
        return c;
    if (auto c = a.m_minor <=> b.m_minor; c != 0)
        return c;
    if (auto c = a.m_patch <=> b.m_patch; c != 0)
        return c;
    // A version without pre-release list ranks above one with a list.
    if (a.m_preRelease.isEmpty() != b.m_preRelease.isEmpty())
        return a.m_preRelease.isEmpty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compareLists(a.m_preRelease, b.m_preRelease); c != 0)
        return c;
    // A version with a build list ranks above one without.
    if (a.m_build.isEmpty() != b.m_build.isEmpty())
        return a.m_build.isEmpty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compareLists(a.m_build, b.m_build);
}

}  // namespace quendra
