#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quendra::resume {

// What a resumed installer download reads from its answers and keeps between runs of the hub.
// Every value comes from a server or from a file on disk: the readers take only what the grammar
// of RFC 9110 allows and refuse the rest.

// A Content-Range value in bytes: "bytes FIRST-LAST/COMPLETE", "bytes FIRST-LAST/*" or, for an
// unsatisfied range, "bytes */COMPLETE".
struct ContentRange {
    // Both -1 for an unsatisfied range.
    qint64 first = -1;
    qint64 last = -1;
    // Absent for "*".
    std::optional<qint64> completeLength;

    bool unsatisfied() const { return first < 0; }
    friend bool operator==(const ContentRange &, const ContentRange &) = default;
};

// Null for anything outside the grammar, another range unit, a last position before the first,
// a complete length not above the last position, or a number beyond 64 bits.
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// True when a 206 answer's range continues a file of `kept` bytes to its end, and its complete
// length is `expectedSize` when that is known (above 0).
bool continuesAt(const ContentRange &range, qint64 kept, qint64 expectedSize);

// An entity tag: W/"..." (weak) or "..." (strong); `tag` keeps the quotes.
struct EntityTag {
    bool weak = false;
    QByteArray tag;
    friend bool operator==(const EntityTag &, const EntityTag &) = default;
};
std::optional<EntityTag> parseEntityTag(QByteArrayView value);

// Seconds since 1970-01-01T00:00:00Z of an HTTP date in its preferred form, IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), with a real calendar date. The two obsolete forms are not
// taken: a server that sends them gets no date validator.
std::optional<qint64> parseHttpDate(QByteArrayView value);
// The IMF-fixdate form of a time in seconds since 1970 (0001-01-01 to 9999-12-31).
QByteArray formatHttpDate(qint64 secondsSinceEpoch);

// The If-Range value a later request of the same file may send, from the first answer's ETag,
// Last-Modified and Date headers (empty when absent): its strong entity tag, else its
// Last-Modified when that is a strong validator (at least 60 seconds before the answer's Date);
// empty when there is neither, and the file cannot be resumed safely.
QByteArray resumeValidator(QByteArrayView etag, QByteArrayView lastModified, QByteArrayView date);
// True for a value resumeValidator() can give: a strong entity tag or an IMF-fixdate.
bool isResumeValidator(QByteArrayView value);

// What the hub keeps beside a partly downloaded installer: which release it belongs to, the
// validator a resume asks with, and the size the file will have (0 when unknown).
struct PartialRecord {
    QString owner;  // the catalog entry (or the hub itself) the download was made for; may be empty
    QString url;
    QString filename;
    QString version;
    std::optional<QString> sha256;
    QByteArray validator;
    qint64 expectedSize = 0;

    friend bool operator==(const PartialRecord &, const PartialRecord &) = default;
};

QByteArray writePartialRecord(const PartialRecord &record);
// Null for a file that is not a record this hub writes: not a JSON object, a member missing or
// of another type, a validator isResumeValidator() refuses, a size below 0 or above 2^53.
std::optional<PartialRecord> readPartialRecord(QByteArrayView bytes);

}  // namespace quendra::resume
