/*
 * Turns HTTP header values and a small JSON record into checked values that decide whether a
 * partly downloaded file may be continued. resumeValidator() runs the tag and date parsers over an
 * answer's headers and picks the value to ask with later. isResumeValidator() runs the same
 * parsers again when readPartialRecord() loads that value from disk, so both sides accept the same
 * forms. continuesAt() then judges a range that parseContentRange() has read. The functions share
 * only constant tables, and input they refuse comes back as null, false or an empty array.
 */
#include "services/download_resume.h"

#include "core/errors.h"
#include "models/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace quendra::resume {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional white space (SP, HTAB) around a field value is not part of it.
QByteArrayView trimmed(QByteArrayView value) {
    // The result is a view into the caller's bytes, valid only as long as they are. A value of
    // blanks alone gives an empty view, because begin stops at end.
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.sliced(begin, end - begin);
}

// 1*DIGIT that fits in 63 bits.
std::optional<qint64> number(QByteArrayView digits) {
    // Without this test an empty text would pass the loop and count as 0, so "bytes 0-/10" would
    // be read as ending at position 0.
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. At value
        // 922337203685477580 a next digit 7 gives exactly the largest qint64 and passes, while an
        // 8 lowers the bound to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Starts at Thursday because day 0, 1970-01-01, was one: formatHttpDate() uses the day number
// modulo 7 as the index.
constexpr std::array<const char *, 7> kDayNames{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char *, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeapYear(qint64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(qint64 year, int month) {
    // The month must be 1 to 12, as it indexes the table unchecked; parseHttpDate() refuses an
    // unknown month before it calls this.
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[std::size_t(month - 1)];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, int month, int day) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down; yearOfEra
    // then stays within 0 to 399.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // Months from March on follow a pattern of 153 days in five months. For 6 November the month
    // index is 8, (153 * 8 + 2) / 5 is 245, and adding 6 - 1 gives day 250, counted from 1 March
    // as 0.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

// The inverse of daysFromCivil(), with the same years beginning in March.
CivilDate civilFromDays(qint64 days) {
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // The corrections take out the leap days so that dividing by 365 stays in the right year. On
    // an era's last day, 146096, they leave 145999, which gives year 399; the plain division would
    // give 400.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Undoes the 153-day pattern: day 250 gives index 8, then day 250 - 245 + 1 = 6 and month 8 +
    // 3 = 11, which is 6 November.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A fixed number of digits at `at`.
std::optional<int> digitsAt(QByteArrayView text, qsizetype at, qsizetype count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<ContentRange> parseContentRange(QByteArrayView value) {
    value = trimmed(value);
    const qsizetype space = value.indexOf(' ');
    if (space <= 0)
        return std::nullopt;
    const QByteArrayView unit = value.first(space);
    for (const char c : unit) {
        if (!isTokenChar(c))
            return std::nullopt;
    }
    if (unit.compare(QByteArrayView("bytes"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Only one space is taken off; a second one stays in the range and makes the parsing below
    // fail.
    const QByteArrayView rest = value.sliced(space + 1);
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArrayView range = rest.first(slash);
    const QByteArrayView complete = rest.sliced(slash + 1);

    if (range == QByteArrayView("*")) {
        const auto length = number(complete);
        if (!length)
            return std::nullopt;
        return ContentRange{-1, -1, length};
    }
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const auto first = number(range.first(dash));
    const auto last = number(range.sliced(dash + 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    if (complete == QByteArrayView("*"))
        return ContentRange{*first, *last, std::nullopt};
    // Positions count from 0, so a length of 1000 allows 999 as the highest last position.
    const auto length = number(complete);
    if (!length || *length <= *last)
        return std::nullopt;
    return ContentRange{*first, *last, length};
}

bool continuesAt(const ContentRange &range, qint64 kept, qint64 expectedSize) {
    if (range.unsatisfied() || range.first != kept || !range.completeLength)
        return false;
    // The range must reach the end of the file. With 500 bytes kept, "bytes 500-999/1000" passes
    // when the expected size is 1000 or unknown, but "bytes 500-998/1000" does not.
    if (range.last != *range.completeLength - 1)
        return false;
    return expectedSize <= 0 || *range.completeLength == expectedSize;
}

std::optional<EntityTag> parseEntityTag(QByteArrayView value) {
    value = trimmed(value);
    EntityTag tag;
    if (value.startsWith("W/")) {
        tag.weak = true;
        value = value.sliced(2);
    }
    // The size test keeps a lone quote from serving as both the opening and the closing one; an
    // empty tag, two quotes, is accepted.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    for (const char c : value.sliced(1, value.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        // etagc = %x21 / %x23-7E / obs-text
        if (!(byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80))
            return std::nullopt;
    }
    tag.tag = value.toByteArray();
    return tag;
}

std::optional<qint64> parseHttpDate(QByteArrayView value) {
    value = trimmed(value);
    // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters in fixed places.
    if (value.size() != 29 || value[3] != ',' || value[4] != ' ' || value[7] != ' ' || value[11] != ' ' ||
        value[16] != ' ' || value[19] != ':' || value[22] != ':' || value[25] != ' ' || !value.endsWith(" GMT"))
        return std::nullopt;
    bool knownDay = false;
    for (const char *name : kDayNames)
        knownDay = knownDay || value.first(3) == QByteArrayView(name);
    int month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (value.sliced(8, 3) == QByteArrayView(kMonths[i]))
            month = int(i) + 1;
    }
    const auto day = digitsAt(value, 5, 2);
    const auto year = digitsAt(value, 12, 4);
    const auto hour = digitsAt(value, 17, 2);
    const auto minute = digitsAt(value, 20, 2);
    const auto second = digitsAt(value, 23, 2);
    if (!knownDay || month == 0 || !day || !year || !hour || !minute || !second)
        return std::nullopt;
    // The year, month and day are tested in that order because daysInMonth() needs a valid month.
    // Second 60 allows for a leap second and counts as the first second of the next minute.
    if (*year < 1 || *day < 1 || *day > daysInMonth(*year, month) || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // For "Sun, 06 Nov 1994 08:49:37 GMT" this is 9075 * 86400 + 31777 = 784111777.
    return daysFromCivil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

QByteArray formatHttpDate(qint64 secondsSinceEpoch) {
    // Rounds down for times before 1970, so the seconds left are 0 to 86399: -1 gives day -1 and
    // second 86399, "Wed, 31 Dec 1969 23:59:59 GMT".
    const qint64 days = secondsSinceEpoch >= 0 ? secondsSinceEpoch / 86400 : (secondsSinceEpoch - 86399) / 86400;
    const qint64 seconds = secondsSinceEpoch - days * 86400;
    const CivilDate date = civilFromDays(days);
    const qint64 weekday = ((days % 7) + 7) % 7;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(kDayNames[std::size_t(weekday)]))
        .arg(date.day, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(kMonths[std::size_t(date.month - 1)]))
        .arg(date.year, 4, 10, QLatin1Char('0'))
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

QByteArray resumeValidator(QByteArrayView etag, QByteArrayView lastModified, QByteArrayView date) {
    if (const auto tag = parseEntityTag(etag); tag && !tag->weak)
        return tag->tag;
    // Reached with a weak, malformed or absent tag. Both dates must parse, and a gap of 59 seconds
    // is too short while 60 is enough. The server's own text is returned, trimmed but not
    // reformatted.
    const auto modified = parseHttpDate(lastModified);
    const auto answered = parseHttpDate(date);
    // A modification time is a strong validator only when the file had stayed unchanged for a
    // while when it was sent (RFC 9110, section 8.8.2.2).
    if (modified && answered && *answered - *modified >= 60)
        return trimmed(lastModified).toByteArray();
    return {};
}

bool isResumeValidator(QByteArrayView value) {
    // The parsers trim for themselves, so surrounding blanks have to be refused here.
    if (value.isEmpty() || trimmed(value).size() != value.size())
        return false;
    if (const auto tag = parseEntityTag(value))
        return !tag->weak;
    return parseHttpDate(value).has_value();
}

QByteArray writePartialRecord(const PartialRecord &record) {
    Json json = Json::object();
    json["owner"] = json::utf8(record.owner);
    json["url"] = json::utf8(record.url);
    json["filename"] = json::utf8(record.filename);
    json["version"] = json::utf8(record.version);
    // Null is written rather than leaving the member out, as readPartialRecord() refuses a record
    // without it.
    json["sha256"] = record.sha256 ? Json(json::utf8(*record.sha256)) : Json(nullptr);
    // Latin-1 maps each byte to one character and back, so tag bytes from 0x80 up survive the JSON
    // text.
    json["validator"] = json::utf8(QString::fromLatin1(record.validator));
    json["size"] = record.expectedSize;
    return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<PartialRecord> readPartialRecord(QByteArrayView bytes) {
    try {
        const Json json = json::parseObject(QString::fromUtf8(bytes));
        PartialRecord record;
        const auto text = [&json](std::string_view key) {
            const auto value = json::optionalString(json, key);
            if (!value)
                throw FormatError(QStringLiteral("missing"));
            return *value;
        };
        record.owner = text("owner");
        record.url = text("url");
        record.filename = text("filename");
        record.version = text("version");
        // Looked up first to tell an absent member, which is refused, from a null one, which means
        // no checksum.
        const auto sha = json.find("sha256");
        if (sha == json.end() || !(sha->is_null() || sha->is_string()))
            return std::nullopt;
        record.sha256 = json::optionalString(json, "sha256");
        const QString validator = text("validator");
        // toLatin1() cannot represent characters above 0xFF and would silently change the
        // validator, so such a record is refused first.
        if (std::any_of(validator.cbegin(), validator.cend(), [](QChar c) { return c.unicode() > 0xFF; }))
            return std::nullopt;
        record.validator = validator.toLatin1();
        if (!isResumeValidator(record.validator))
            return std::nullopt;
        const auto size = json.find("size");
        if (size == json.end() || !json::isInteger(*size))
            return std::nullopt;
        record.expectedSize = size->get<qint64>();
        if (record.expectedSize < 0 || record.expectedSize > (qint64(1) << 53))
            return std::nullopt;
        return record;
    } catch (const Error &) {
        return std::nullopt;
    }
}

}  // namespace quendra::resume
