// The headers a resumed download reads (first line: Content-Range, second: ETag, third:
// Last-Modified, fourth: Date; the rest feeds the values of generated headers) -> the range, the
// entity tag, the dates and the validator a resume asks with. Each reader is held to the grammar
// of RFC 9110 as range_rules.h reads it: it takes exactly what the grammar allows, with each
// value where the grammar puts it. Headers written from known values must give those values back,
// and a validator is always one that can go into a request header as it is.

#include "fuzz_support.h"
#include "range_rules.h"

#include "services/download_resume.h"

#include <cstring>

using namespace quendra;
using quendra::fuzz::check;

namespace {

QString shown(const QByteArray &value) { return QString::fromLatin1(value.toPercentEncoding()); }

void checkContentRange(const QByteArray &value) {
    const auto expected = fuzz::expectedContentRange(value);
    const auto got = resume::parseContentRange(value);
    check(got.has_value() == expected.has_value(), "a Content-Range is taken exactly when the grammar allows it", shown(value));
    if (!got)
        return;
    check(got->first == expected->first && got->last == expected->last && got->completeLength == expected->complete,
          "a Content-Range gives the positions and length it names", shown(value));
}

void checkEntityTag(const QByteArray &value) {
    const auto expected = fuzz::expectedEntityTag(value);
    const auto got = resume::parseEntityTag(value);
    check(got.has_value() == expected.has_value(), "an entity tag is taken exactly when the grammar allows it", shown(value));
    if (got)
        check(got->weak == expected->weak && got->tag == expected->tag, "an entity tag keeps its quotes and weakness", shown(value));
}

void checkDate(const QByteArray &value) {
    const auto expected = fuzz::expectedHttpDate(value);
    const auto got = resume::parseHttpDate(value);
    check(got == expected, "an HTTP date is taken exactly when it is an IMF-fixdate of a real date, at its time", shown(value));
}

// 64 bits from the rest of the input, zero where it runs out.
quint64 take(const QByteArray &bytes, qsizetype &at) {
    quint64 value = 0;
    const qsizetype count = qMin<qsizetype>(8, qMax<qsizetype>(0, bytes.size() - at));
    std::memcpy(&value, bytes.constData() + at, std::size_t(count));
    at += 8;
    return value;
}

// Headers written from known values read back as those values.
void checkWrittenHeaders(const QByteArray &numbers) {
    qsizetype at = 0;
    const quint64 a = take(numbers, at);
    const quint64 b = take(numbers, at);
    const quint64 c = take(numbers, at);
    const quint64 style = take(numbers, at);
    const qint64 largest = std::numeric_limits<qint64>::max();
    const qint64 first = qint64(a % quint64(largest));
    const qint64 last = first + qint64(b % quint64(largest - first));
    const qint64 complete = last == largest ? largest : last + 1 + qint64(c % quint64(largest - last));
    const QByteArray unit = (style & 1) ? "BYTES" : (style & 2) ? "Bytes" : "bytes";
    const QByteArray padding = (style & 4) ? " \t" : "";
    const QByteArray value = padding + unit + ' ' + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                             QByteArray::number(complete) + padding;
    const auto range = resume::parseContentRange(value);
    if (last < complete) {
        check(range.has_value() && range->first == first && range->last == last && range->completeLength == complete,
              "a Content-Range written from values gives them back", shown(value));
        check(resume::continuesAt(*range, first, complete) == (last == complete - 1),
              "a range continues a file when it starts at its kept bytes and runs to its end", shown(value));
    }
    const QByteArray unsatisfied = unit + " */" + QByteArray::number(complete);
    const auto refused = resume::parseContentRange(unsatisfied);
    check(refused && refused->unsatisfied() && refused->completeLength == complete, "an unsatisfied range gives its length",
          shown(unsatisfied));

    // Dates of the years 1 to 9999, written as Qt writes them.
    const qint64 earliest = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 latest = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
    const qint64 seconds = earliest + qint64(a % quint64(latest - earliest + 1));
    const QByteArray date = fuzz::imfFixdate(seconds);
    check(resume::formatHttpDate(seconds) == date, "a time is written as an IMF-fixdate", shown(date));
    check(resume::parseHttpDate(date) == seconds, "an IMF-fixdate gives its time back", shown(date));
}

void checkValidator(const QByteArray &etag, const QByteArray &lastModified, const QByteArray &date) {
    const QByteArray validator = resume::resumeValidator(etag, lastModified, date);
    const auto tag = fuzz::expectedEntityTag(etag);
    const auto modified = fuzz::expectedHttpDate(lastModified);
    const auto answered = fuzz::expectedHttpDate(date);
    QByteArray expected;
    if (tag && !tag->weak)
        expected = tag->tag;
    else if (modified && answered && *answered - *modified >= 60)
        expected = lastModified.trimmed();
    check(validator == expected, "a resume asks with the strong tag, else a date a minute older than the answer",
          shown(etag) + u' ' + shown(lastModified) + u' ' + shown(date));
    check(validator.isEmpty() || resume::isResumeValidator(validator), "a validator given is one the record takes back",
          shown(validator));
    for (const char c : validator)
        check(c != '\r' && c != '\n' && c != '\0', "a validator never breaks a request header", shown(validator));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QByteArray contentRange = input.line();
    const QByteArray etag = input.line();
    const QByteArray lastModified = input.line();
    const QByteArray date = input.line();
    const QByteArray numbers = input.rest();

    checkContentRange(contentRange);
    for (const QByteArray &value : {etag, lastModified, date}) {
        checkEntityTag(value);
        checkDate(value);
    }
    checkValidator(etag, lastModified, date);
    checkWrittenHeaders(numbers);
    return 0;
}
