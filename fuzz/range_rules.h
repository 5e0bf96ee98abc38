#pragma once

// The grammar of RFC 9110's Content-Range, entity tags and IMF-fixdate dates, read here apart
// from the hub's readers: regular expressions for the shapes, decimal texts compared as texts
// for the numbers, and Qt's calendar for the dates.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <optional>
#include <regex>
#include <string>

namespace quendra::fuzz {

inline const std::string kLargest = "9223372036854775807";

// A decimal text without its leading zeros ("0" for zeros only).
inline std::string withoutLeadingZeros(const std::string &digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// a < b for decimal texts of any length.
inline bool lessThan(const std::string &a, const std::string &b) {
    const std::string x = withoutLeadingZeros(a);
    const std::string y = withoutLeadingZeros(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

inline bool fitsIn63Bits(const std::string &digits) { return !lessThan(kLargest, digits); }

inline qint64 toNumber(const std::string &digits) { return std::stoll(withoutLeadingZeros(digits)); }

struct ExpectedRange {
    qint64 first = -1;
    qint64 last = -1;
    std::optional<qint64> complete;
};

// What a Content-Range value means in bytes; null where the grammar or its rules refuse it.
inline std::optional<ExpectedRange> expectedContentRange(const QByteArray &value) {
    static const std::regex shape(R"(^[ \t]*([!#$%&'*+.^_`|~0-9A-Za-z-]+) (?:([0-9]+)-([0-9]+)/([0-9]+|\*)|\*/([0-9]+))[ \t]*$)");
    const std::string text = value.toStdString();
    std::smatch match;
    if (!std::regex_match(text, match, shape))
        return std::nullopt;
    std::string unit = match[1];
    for (char &c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (unit != "bytes")
        return std::nullopt;
    if (match[5].matched) {
        if (!fitsIn63Bits(match[5]))
            return std::nullopt;
        return ExpectedRange{-1, -1, toNumber(match[5])};
    }
    const std::string first = match[2];
    const std::string last = match[3];
    const std::string complete = match[4];
    if (!fitsIn63Bits(first) || !fitsIn63Bits(last) || lessThan(last, first))
        return std::nullopt;
    if (complete == "*")
        return ExpectedRange{toNumber(first), toNumber(last), std::nullopt};
    // The complete length must be above the last position.
    if (!fitsIn63Bits(complete) || !lessThan(last, complete))
        return std::nullopt;
    return ExpectedRange{toNumber(first), toNumber(last), toNumber(complete)};
}

struct ExpectedTag {
    bool weak = false;
    QByteArray tag;
};

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE, etagc = %x21 / %x23-7E / %x80-FF, with white space
// around it.
inline std::optional<ExpectedTag> expectedEntityTag(const QByteArray &value) {
    QByteArray text = value;
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    ExpectedTag expected;
    if (text.startsWith("W/")) {
        expected.weak = true;
        text = text.mid(2);
    }
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return std::nullopt;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        const int byte = static_cast<unsigned char>(text[i]);
        const bool allowed = byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
        if (!allowed)
            return std::nullopt;
    }
    expected.tag = text;
    return expected;
}

inline int monthNumber(const std::string &name) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name == months[i])
            return i + 1;
    }
    return 0;
}

// Seconds since 1970 of an IMF-fixdate with a real date; a leap second is the next minute's 0.
inline std::optional<qint64> expectedHttpDate(const QByteArray &value) {
    static const std::regex shape(
        R"(^[ \t]*(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT[ \t]*$)");
    const std::string text = value.toStdString();
    std::smatch match;
    if (!std::regex_match(text, match, shape))
        return std::nullopt;
    const int day = std::stoi(match[1]);
    const int month = monthNumber(match[2]);
    const int year = std::stoi(match[3]);
    const int hour = std::stoi(match[4]);
    const int minute = std::stoi(match[5]);
    const int second = std::stoi(match[6]);
    if (year < 1 || !QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const QDateTime start(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
    return start.toSecsSinceEpoch() + second;
}

// The IMF-fixdate Qt writes for a time, in the C locale's English names.
inline QByteArray imfFixdate(qint64 seconds) {
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

}  // namespace quendra::fuzz
