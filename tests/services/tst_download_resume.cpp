/*
 * Feeds fixed inputs, built in memory, to the functions that decide whether a broken-off download
 * may go on, and compares the answers with expected ones. A _data slot fills a table, and the slot
 * of the same name without the suffix runs once per row and fetches the columns by name. Refusals
 * are rows too, so the tables show both sides of a rule. Header values come first, then the stored
 * record, then retry pauses and default limits. The tests share no state and can run alone or in
 * another order.
 */
#include "models/json.h"
#include "services/download_resume.h"
#include "services/installer_service.h"

#include <nlohmann/json.hpp>

#include <QTest>

#include <chrono>

using namespace quendra;
using namespace std::chrono_literals;
using resume::ContentRange;

// QTest stores a cell by its meta type and QFETCH checks that type, so the optional types used as
// columns are made known to Qt here.
Q_DECLARE_METATYPE(std::optional<ContentRange>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Gives the cell the column's exact type, an optional holding the range. A bare ContentRange would
// be a cell of another type, and QTest stops on a cell that does not match its column.
std::optional<ContentRange> range(qint64 first, qint64 last, std::optional<qint64> complete) {
    return ContentRange{first, last, complete};
}

}  // namespace

// The readers of what a resumed download meets: the headers of a 206 answer, validators, and the
// record the hub keeps beside an unfinished download.
class DownloadResumeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contentRange_data() {
        // The rows spell out QByteArray because QTest turns a bare character literal into a
        // QString cell, which would not fit this column.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<ContentRange>>("expected");
        const std::optional<ContentRange> refused;
        QTest::newRow("whole range") << QByteArray("bytes 0-499/500") << range(0, 499, 500);
        QTest::newRow("middle") << QByteArray("bytes 100-199/500") << range(100, 199, 500);
        QTest::newRow("unknown length") << QByteArray("bytes 42-99/*") << range(42, 99, std::nullopt);
        // This form carries only the full length. It is parsed, not refused, with -1 for both
        // missing positions.
        QTest::newRow("unsatisfied") << QByteArray("bytes */500") << range(-1, -1, 500);
        QTest::newRow("unit in capitals") << QByteArray("BYTES 0-0/1") << range(0, 0, 1);
        QTest::newRow("white space around") << QByteArray(" \tbytes 1-2/3\t ") << range(1, 2, 3);
        QTest::newRow("leading zeros") << QByteArray("bytes 007-009/010") << range(7, 9, 10);
        // The largest length a qint64 holds is 2^63 - 1, and the last position is one less, since
        // positions count from 0. The next row goes one further, to 2^63, and has to be refused
        // rather than wrap to a negative number.
        QTest::newRow("largest") << QByteArray("bytes 0-9223372036854775806/9223372036854775807")
                                 << range(0, 9223372036854775806, 9223372036854775807);
        QTest::newRow("beyond 63 bits") << QByteArray("bytes 0-1/9223372036854775808") << refused;
        QTest::newRow("last before first") << QByteArray("bytes 5-4/10") << refused;
        QTest::newRow("length not above last") << QByteArray("bytes 0-9/9") << refused;
        QTest::newRow("other unit") << QByteArray("items 0-9/10") << refused;
        QTest::newRow("unit is not a token") << QByteArray("by(es 0-9/10") << refused;
        QTest::newRow("two spaces") << QByteArray("bytes  0-9/10") << refused;
        QTest::newRow("no unit") << QByteArray("0-9/10") << refused;
        QTest::newRow("sign") << QByteArray("bytes +0-9/10") << refused;
        QTest::newRow("negative") << QByteArray("bytes -1-9/10") << refused;
        QTest::newRow("no length") << QByteArray("bytes 0-9") << refused;
        QTest::newRow("empty length") << QByteArray("bytes 0-9/") << refused;
        QTest::newRow("unsatisfied without length") << QByteArray("bytes */*") << refused;
        QTest::newRow("open range") << QByteArray("bytes 0-/10") << refused;
        QTest::newRow("suffix") << QByteArray("bytes -5/10") << refused;
        QTest::newRow("several ranges") << QByteArray("bytes 0-1/10, 3-4/10") << refused;
        QTest::newRow("line feed") << QByteArray("bytes 0-1/10\n") << refused;
        QTest::newRow("empty") << QByteArray() << refused;
    }
    void contentRange() {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<ContentRange>, expected);
        QCOMPARE(resume::parseContentRange(value), expected);
    }

    void rangeContinuesTheKeptBytes_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<bool>("continues");
        // Bytes 0 to 99 are kept, so the rest starts at 100 and must run to 499, the last position
        // of 500 bytes.
        QTest::newRow("the rest") << QByteArray("bytes 100-499/500") << qint64(100) << qint64(500) << true;
        // An expected size of 0 means that the size was not known; the length in the header is
        // then taken as it is.
        QTest::newRow("the rest, size not known before") << QByteArray("bytes 100-499/500") << qint64(100) << qint64(0) << true;
        QTest::newRow("starts elsewhere") << QByteArray("bytes 99-499/500") << qint64(100) << qint64(500) << false;
        QTest::newRow("stops before the end") << QByteArray("bytes 100-498/500") << qint64(100) << qint64(500) << false;
        QTest::newRow("another size") << QByteArray("bytes 100-599/600") << qint64(100) << qint64(500) << false;
        QTest::newRow("unknown length") << QByteArray("bytes 100-499/*") << qint64(100) << qint64(500) << false;
        QTest::newRow("unsatisfied") << QByteArray("bytes */500") << qint64(100) << qint64(500) << false;
    }
    void rangeContinuesTheKeptBytes() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, kept);
        QFETCH(qint64, expectedSize);
        QFETCH(bool, continues);
        const auto parsed = resume::parseContentRange(value);
        // The values here are all well formed, so a false answer below comes from continuesAt and
        // not from the parser. QVERIFY leaves the slot on failure, which also guards the
        // dereference.
        QVERIFY(parsed);
        QCOMPARE(resume::continuesAt(*parsed, kept, expectedSize), continues);
    }

    void httpDates_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<qint64>>("seconds");
        const std::optional<qint64> refused;
        QTest::newRow("RFC example") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << std::optional<qint64>(784111777);
        QTest::newRow("epoch") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << std::optional<qint64>(0);
        QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 2024 12:00:00 GMT") << std::optional<qint64>(1709208000);
        // 1 January 1966 lies 1461 days before the epoch, at -126230400 seconds; one second
        // earlier is the value here. A negative result is a proper date and no error mark.
        QTest::newRow("before 1970") << QByteArray("Fri, 31 Dec 1965 23:59:59 GMT") << std::optional<qint64>(-126230401);
        // Second 60 counts as the first second of the next minute: 1483228800 is 1 January 2017,
        // 00:00:00.
        QTest::newRow("leap second") << QByteArray("Sat, 31 Dec 2016 23:59:60 GMT") << std::optional<qint64>(1483228800);
        QTest::newRow("white space around") << QByteArray(" Sun, 06 Nov 1994 08:49:37 GMT ") << std::optional<qint64>(784111777);
        QTest::newRow("no leap day") << QByteArray("Wed, 29 Feb 2023 12:00:00 GMT") << refused;
        QTest::newRow("no day 31") << QByteArray("Sun, 31 Apr 1994 08:49:37 GMT") << refused;
        QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT") << refused;
        QTest::newRow("month in lower case") << QByteArray("Sun, 06 nov 1994 08:49:37 GMT") << refused;
        QTest::newRow("unknown day name") << QByteArray("Sux, 06 Nov 1994 08:49:37 GMT") << refused;
        QTest::newRow("other zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 UTC") << refused;
        QTest::newRow("obsolete RFC 850 form") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << refused;
        QTest::newRow("obsolete asctime form") << QByteArray("Sun Nov  6 08:49:37 1994") << refused;
        QTest::newRow("one-digit day") << QByteArray("Sun, 6 Nov 1994 08:49:37 GMT") << refused;
        QTest::newRow("year zero") << QByteArray("Sat, 01 Jan 0000 00:00:00 GMT") << refused;
    }
    void httpDates() {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<qint64>, seconds);
        QCOMPARE(resume::parseHttpDate(value), seconds);
        // The leap second cannot be written back as it was read, since 1483228800 is also 1
        // January 2017. It is a multiple of 60, as are the epoch and the leap day at noon, so
        // those rows skip the check; 784111777 leaves 37 and takes it. The value is trimmed
        // because one row has spaces around it.
        if (seconds && *seconds % 60 != 0)
            QCOMPARE(resume::formatHttpDate(*seconds), value.trimmed());
    }

    void entityTagsAndValidators_data() {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QByteArray>("validator");
        const QByteArray old = "Sun, 06 Nov 1994 08:49:37 GMT";
        const QByteArray minuteLater = "Sun, 06 Nov 1994 08:50:37 GMT";
        const QByteArray secondLater = "Sun, 06 Nov 1994 08:49:38 GMT";
        QTest::newRow("strong tag") << QByteArray("\"abc-123\"") << old << minuteLater << QByteArray("\"abc-123\"");
        QTest::newRow("empty tag") << QByteArray("\"\"") << QByteArray() << QByteArray() << QByteArray("\"\"");
        QTest::newRow("tag with obs-text") << QByteArray("\"\xe9t\xe9\"") << QByteArray() << QByteArray() << QByteArray("\"\xe9t\xe9\"");
        QTest::newRow("tag trimmed") << QByteArray(" \"x\" ") << QByteArray() << QByteArray() << QByteArray("\"x\"");
        // A weak tag only promises equivalent content, not the same bytes, so it cannot vouch for
        // joining two parts. The date takes over if it qualifies.
        QTest::newRow("weak tag: the date") << QByteArray("W/\"x\"") << old << minuteLater << old;
        QTest::newRow("weak tag, no date") << QByteArray("W/\"x\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("date a minute before the answer") << QByteArray() << old << minuteLater << old;
        // A file could change twice within one second and keep its date, so a date this close to
        // the answer's proves little. The rows settle that 1 second is too short and 60 are
        // enough.
        QTest::newRow("date a second before the answer") << QByteArray() << old << secondLater << QByteArray();
        QTest::newRow("date without the answer's date") << QByteArray() << old << QByteArray() << QByteArray();
        QTest::newRow("unquoted tag") << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("tag with a space") << QByteArray("\"a b\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("tag with a quote") << QByteArray("\"a\"b\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("tag with a line feed") << QByteArray("\"a\nb\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("weak marker in lower case") << QByteArray("w/\"x\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("two tags") << QByteArray("\"a\", \"b\"") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    }
    void entityTagsAndValidators() {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(QByteArray, date);
        QFETCH(QByteArray, validator);
        QCOMPARE(resume::resumeValidator(etag, lastModified, date), validator);
        // What resumeValidator hands out must pass isResumeValidator too. An empty result means
        // that there is no validator, so it is not asked.
        if (!validator.isEmpty())
            QVERIFY(resume::isResumeValidator(validator));
    }

    void partialRecordsRoundTrip() {
        // The accented letters check that text survives the JSON form. The validator holds the
        // single byte 0xE9, which is not valid UTF-8 by itself, so it comes back only if writer
        // and reader convert it the same way.
        const resume::PartialRecord record{QStringLiteral("drennik"), QStringLiteral("https://quendra.example/d/Setup \u00e9.exe"),
                                           QStringLiteral("Setup \u00e9.exe"), QStringLiteral("1.3.0"),
                                           QStringLiteral("ab12"), QByteArray("\"v\xe9-1\""), 123456789};
        QCOMPARE(resume::readPartialRecord(resume::writePartialRecord(record)), record);
        resume::PartialRecord noDigest = record;
        noDigest.sha256.reset();
        noDigest.validator = "Sun, 06 Nov 1994 08:49:37 GMT";
        noDigest.expectedSize = 0;
        QCOMPARE(resume::readPartialRecord(resume::writePartialRecord(noDigest)), noDigest);
    }

    void partialRecordsThatAreRefused_data() {
        QTest::addColumn<QByteArray>("text");
        // Apart from the first two rows, a row changes or drops one member of this record, so a
        // refusal can be laid to that member. The null digest is accepted here, while a missing
        // one is refused below.
        const Json good = {{"owner", "a"}, {"url", "https://x/y"}, {"filename", "y"}, {"version", "1"},
                           {"sha256", nullptr}, {"validator", "\"t\""}, {"size", 5}};
        // Without this check a mistake in the base record would let the rows below pass for the
        // wrong reason.
        QVERIFY(resume::readPartialRecord(QByteArray::fromStdString(good.dump())));
        const auto with = [&good](const char *member, const Json &value) {
            Json changed = good;
            changed[member] = value;
            return QByteArray::fromStdString(changed.dump());
        };
        const auto without = [&good](const char *member) {
            Json changed = good;
            changed.erase(member);
            return QByteArray::fromStdString(changed.dump());
        };
        QTest::newRow("not JSON") << QByteArray("owner=a");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("owner missing") << without("owner");
        QTest::newRow("sha256 missing") << without("sha256");
        QTest::newRow("sha256 a number") << with("sha256", 5);
        QTest::newRow("size negative") << with("size", -1);
        // This is 2^53 + 1, the first whole number a double cannot hold exactly; a reader that
        // uses doubles would take it for 2^53.
        QTest::newRow("size beyond 2^53") << with("size", 9007199254740993LL);
        QTest::newRow("size a fraction") << with("size", 5.5);
        QTest::newRow("size a text") << with("size", "5");
        QTest::newRow("weak validator") << with("validator", "W/\"t\"");
        // Put into a request as it stands, this text would end its header line and begin another
        // one, X-Other.
        QTest::newRow("validator with a line break") << with("validator", "\"t\"\r\nX-Other: 1");
        QTest::newRow("validator beyond Latin-1") << with("validator", "\"\u20ac\"");
        QTest::newRow("validator empty") << with("validator", "");
        QTest::newRow("validator with white space") << with("validator", " \"t\"");
    }
    void partialRecordsThatAreRefused() {
        QFETCH(QByteArray, text);
        QCOMPARE(resume::readPartialRecord(text), std::nullopt);
    }

    void retryPauses_data() {
        QTest::addColumn<int>("retry");
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("expectedMs");  // -1: no retry
        // The unit runs from 0 to 1 and moves the pause by up to a quarter of the base delay
        // either way: for 1000 ms, 0 gives 750, 0.5 the base itself and 1 gives 1250.
        QTest::newRow("first, least") << 1 << 0.0 << qint64(750);
        QTest::newRow("first, middle") << 1 << 0.5 << qint64(1000);
        QTest::newRow("first, most") << 1 << 1.0 << qint64(1250);
        QTest::newRow("second, least") << 2 << 0.0 << qint64(3000);
        QTest::newRow("second, most") << 2 << 1.0 << qint64(5000);
        // The default policy lists two delays and retries count from 1, so 3 lies past the end and
        // 0 before the start. Both mean no retry.
        QTest::newRow("no third retry") << 3 << 0.5 << qint64(-1);
        QTest::newRow("no retry zero") << 0 << 0.5 << qint64(-1);
    }
    void retryPauses() {
        QFETCH(int, retry);
        QFETCH(double, unit);
        QFETCH(qint64, expectedMs);
        const auto pause = detail::retryDelay(DownloadPolicy{}, retry, unit);
        QCOMPARE(pause ? pause->count() : qint64(-1), expectedMs);
    }

    // What users' networks need: 30 seconds without a byte, and two retries about 1 s and 4 s apart.
    void defaultPolicy() {
        const DownloadPolicy policy;
        QCOMPARE(policy.stallLimit, std::chrono::milliseconds(30s));
        // The round brackets keep the macro from taking the comma in the list as the start of a
        // further argument.
        QCOMPARE(policy.retryDelays, (QList<std::chrono::milliseconds>{1s, 4s}));
        QCOMPARE(detail::partialLifetime, std::chrono::hours(24 * 7));
    }
};

QTEST_GUILESS_MAIN(DownloadResumeTest)
#include "tst_download_resume.moc"
