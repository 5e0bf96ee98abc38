#include "models/version.h"

#include "core/errors.h"

#include <optional>

namespace quendra {

namespace {

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isIdentifierCharacter(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
}

// The pieces of MAJOR.MINOR.PATCH[-PRE][+BUILD], read by hand: a regular expression would page
// in the regex engine's code for a few dozen characters, on the home screen's every refresh.
struct VersionText {
    QStringView major, minor, patch, preRelease, build;
};

class VersionReader {
public:
    explicit VersionReader(QStringView text) : m_text(text) {}

    std::optional<VersionText> read() {
        VersionText parts;
        if (!number(parts.major) || !take(u'.') || !number(parts.minor) || !take(u'.') || !number(parts.patch))
            return std::nullopt;
        if (take(u'-') && !identifiers(parts.preRelease))
            return std::nullopt;
        if (take(u'+') && !identifiers(parts.build))
            return std::nullopt;
        if (m_position != m_text.size())
            return std::nullopt;
        return parts;
    }

private:
    bool take(QChar c) {
        if (m_position < m_text.size() && m_text[m_position] == c) {
            ++m_position;
            return true;
        }
        return false;
    }

    // One or more characters that pass `accepts`, from the current position.
    template <typename Predicate>
    bool run(Predicate accepts) {
        const qsizetype start = m_position;
        while (m_position < m_text.size() && accepts(m_text[m_position]))
            ++m_position;
        return m_position > start;
    }

    bool number(QStringView &digits) {
        const qsizetype start = m_position;
        if (!run(isAsciiDigit))
            return false;
        digits = m_text.sliced(start, m_position - start);
        return true;
    }

    // Dot-separated identifiers, none empty.
    bool identifiers(QStringView &list) {
        const qsizetype start = m_position;
        do {
            if (!run(isIdentifierCharacter))
                return false;
        } while (take(u'.'));
        list = m_text.sliced(start, m_position - start);
        return true;
    }

    QStringView m_text;
    qsizetype m_position = 0;
};

qint64 parseNumber(QStringView digits, const QString &text) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok)
        throw FormatError(QStringLiteral("Version number out of range in \"%1\".").arg(text));
    return value;
}

QList<VersionIdentifier> parseList(QStringView list) {
    QList<VersionIdentifier> identifiers;
    if (list.isEmpty())
        return identifiers;
    for (const QStringView part : list.split(u'.')) {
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
            identifiers.append(part.toString());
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
    const std::optional<VersionText> parts = VersionReader(text).read();
    if (!parts)
        throw FormatError(QStringLiteral("\"%1\" is not a version.").arg(text));
    return Version(parseNumber(parts->major, text), parseNumber(parts->minor, text), parseNumber(parts->patch, text),
                   parseList(parts->preRelease), parseList(parts->build));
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
