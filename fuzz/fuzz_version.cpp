// Three version texts, each ended by a zero byte -> parsed versions and their ranking. Parsing and ranking
// are checked against a reading of the rules written here apart from the reader; the order must
// be a strict weak order (in fact a total one) on every pair and triple, and a parsed version
// must print back to a text that parses to the same version. The verdict of the installed
// version service is checked on the pairs as well.

#include "fuzz_support.h"

#include "core/errors.h"
#include "models/app_release.h"
#include "models/install_state.h"
#include "models/version.h"
#include "services/installed_version_service.h"

#include <array>
#include <climits>
#include <optional>

using namespace quendra;
using quendra::fuzz::check;

namespace {

// One identifier as the rules read it: a number when all digits and within 64 signed bits.
struct Identifier {
    std::optional<qint64> number;
    QString text;
};

struct Reading {
    std::array<qint64, 3> core{};
    QList<Identifier> pre;
    QList<Identifier> build;
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isIdentifierChar(QChar c) {
    return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
}

std::optional<qint64> decimal(QStringView digits) {
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - '0';
        if (value > (LLONG_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers from `pos` up to a character that cannot be in one.
std::optional<QList<Identifier>> identifiers(const QString &text, qsizetype &pos) {
    QList<Identifier> list;
    for (;;) {
        const qsizetype start = pos;
        bool digitsOnly = true;
        while (pos < text.size() && isIdentifierChar(text[pos])) {
            digitsOnly = digitsOnly && isDigit(text[pos]);
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        const QString part = text.mid(start, pos - start);
        list.append({digitsOnly ? decimal(part) : std::nullopt, part});
        if (pos < text.size() && text[pos] == u'.')
            ++pos;
        else
            return list;
    }
}

std::optional<Reading> read(const QString &text) {
    Reading reading;
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype start = pos;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        const std::optional<qint64> number = decimal(QStringView(text).mid(start, pos - start));
        if (!number)
            return std::nullopt;
        reading.core[std::size_t(i)] = *number;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != u'.')
                return std::nullopt;
            ++pos;
        }
    }
    if (pos < text.size() && text[pos] == u'-') {
        ++pos;
        std::optional<QList<Identifier>> pre = identifiers(text, pos);
        if (!pre)
            return std::nullopt;
        reading.pre = *pre;
    }
    if (pos < text.size() && text[pos] == u'+') {
        ++pos;
        std::optional<QList<Identifier>> build = identifiers(text, pos);
        if (!build)
            return std::nullopt;
        reading.build = *build;
    }
    if (pos != text.size())
        return std::nullopt;
    return reading;
}

int sign(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

int rankIdentifiers(const Identifier &a, const Identifier &b) {
    if (a.number && b.number)
        return sign(*a.number, *b.number);
    if (a.number || b.number)
        return a.number ? -1 : 1;
    for (qsizetype i = 0; i < std::min(a.text.size(), b.text.size()); ++i) {
        if (a.text[i] != b.text[i])
            return a.text[i] < b.text[i] ? -1 : 1;
    }
    return sign(a.text.size(), b.text.size());
}

int rankLists(const QList<Identifier> &a, const QList<Identifier> &b) {
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (const int r = rankIdentifiers(a[i], b[i]))
            return r;
    }
    return sign(a.size(), b.size());
}

int rank(const Reading &a, const Reading &b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (const int r = sign(a.core[i], b.core[i]))
            return r;
    }
    if (a.pre.isEmpty() != b.pre.isEmpty())
        return a.pre.isEmpty() ? 1 : -1;
    if (const int r = rankLists(a.pre, b.pre))
        return r;
    if (a.build.isEmpty() != b.build.isEmpty())
        return a.build.isEmpty() ? -1 : 1;
    return rankLists(a.build, b.build);
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

std::optional<Version> parse(const QString &text) {
    try {
        return Version::parse(text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    std::array<QString, 3> texts;
    std::array<std::optional<Reading>, 3> readings;
    std::array<std::optional<Version>, 3> versions;
    for (std::size_t i = 0; i < 3; ++i) {
        texts[i] = QString::fromUtf8(input.field('\0'));
        readings[i] = read(texts[i]);
        versions[i] = parse(texts[i]);
        check(versions[i].has_value() == readings[i].has_value(),
              readings[i] ? "a version text parses" : "a text that is not a version is refused", texts[i]);
        if (!versions[i])
            continue;
        const Version &v = *versions[i];
        check(v.major() == readings[i]->core[0] && v.minor() == readings[i]->core[1] &&
                  v.patch() == readings[i]->core[2],
              "MAJOR.MINOR.PATCH are read as numbers", texts[i]);
        const QString printed = v.toString();
        const std::optional<Version> again = parse(printed);
        check(again && *again == v && again->toString() == printed, "a version prints back to the same version",
              texts[i] + u' ' + printed);
        check((v <=> v) == 0, "a version ranks equal to itself");
    }

    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (!versions[i] || !versions[j])
                continue;
            const Version &a = *versions[i];
            const Version &b = *versions[j];
            const int order = sign(a <=> b);
            check(order == rank(*readings[i], *readings[j]), "versions rank by their rules", texts[i] + u' ' + texts[j]);
            check(order == -sign(b <=> a), "the ranking is antisymmetric", texts[i] + u' ' + texts[j]);
            check(a.isGreaterThan(b) == (order > 0) && a.isAtLeast(b) == (order >= 0), "greater than and at least");
            check((a == b) == (a.toString() == b.toString()), "versions rank equal exactly when they print alike",
                  texts[i] + u' ' + texts[j]);
            for (std::size_t k = 0; k < 3; ++k) {
                if (!versions[k])
                    continue;
                const Version &c = *versions[k];
                if (a <= b && b <= c)
                    check(a <= c, "the ranking is transitive", texts[i] + u' ' + texts[j] + u' ' + texts[k]);
                if (a == b)
                    check(sign(a <=> c) == sign(b <=> c), "equal versions rank alike against a third");
            }
        }
    }

    // The verdict for the first text installed against the second released.
    const InstalledVersionService service(nullptr);
    const AppRelease latest(texts[1], QStringLiteral("https://quendra.example/a.exe"), QStringLiteral("a.exe"),
                            std::nullopt);
    check(latest.semver() == versions[1].value_or(Version()), "semver is 0.0.0 for a text that does not parse");
    const InstallState state = service.compare(InstalledAppInfo{texts[0], std::nullopt}, latest);
    InstallState want = InstallState::unknown;
    if (texts[0].isEmpty())
        want = InstallState::notInstalled;
    else if (versions[0])
        want = *versions[0] >= latest.semver() ? InstallState::upToDate : InstallState::updateAvailable;
    check(state == want, "the verdict follows the ranking", texts[0] + u' ' + texts[1]);
    check(service.compare(InstalledAppInfo::empty(), latest) == InstallState::notInstalled,
          "nothing installed is not installed");
    return 0;
}
