// The record kept beside an unfinished download, as read back from disk (the whole input) -> the
// release it belongs to, the validator a resume asks with, the expected size. A record taken must
// hold a validator of the grammar (a strong entity tag or an IMF-fixdate, as range_rules.h reads
// them) that cannot break a request header, and a size from 0 to 2^53; written again it reads
// back the same. A record written from any values (the input cut at its NUL bytes) reads back as
// those values.

#include "fuzz_support.h"
#include "range_rules.h"

#include "services/download_resume.h"

using namespace quendra;
using quendra::fuzz::check;

namespace {

QString shown(const QByteArray &bytes) { return QString::fromLatin1(bytes.toPercentEncoding()); }

void checkTaken(const QByteArray &bytes) {
    const auto record = resume::readPartialRecord(bytes);
    if (!record)
        return;
    const auto tag = fuzz::expectedEntityTag(record->validator);
    const bool strongTag = tag && !tag->weak && tag->tag == record->validator;
    const bool date = fuzz::expectedHttpDate(record->validator).has_value() && record->validator.trimmed() == record->validator;
    check(strongTag || date, "a record's validator is a strong entity tag or an IMF-fixdate", shown(bytes));
    for (const char c : record->validator)
        check(c != '\r' && c != '\n' && c != '\0', "a record's validator never breaks a request header", shown(bytes));
    check(record->expectedSize >= 0 && record->expectedSize <= (qint64(1) << 53), "a record's size is from 0 to 2^53",
          shown(bytes));
    check(resume::readPartialRecord(resume::writePartialRecord(*record)) == record, "a record written again reads back the same",
          shown(bytes));
}

// Fields cut from the input at NUL bytes, as UTF-8 texts.
void checkWritten(const QByteArray &bytes) {
    const QList<QByteArray> parts = bytes.split('\0');
    const auto part = [&parts](qsizetype i) { return i < parts.size() ? QString::fromUtf8(parts[i]) : QString(); };
    resume::PartialRecord record;
    record.owner = part(0);
    record.url = part(1);
    record.filename = part(2);
    record.version = part(3);
    if (parts.size() > 4)
        record.sha256 = part(4);
    // The validator comes from the same values: a quoted tag of its allowed bytes, or a date.
    QByteArray opaque;
    for (const char c : parts.value(5)) {
        const int byte = static_cast<unsigned char>(c);
        if (byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80)
            opaque += c;
    }
    const qsizetype sizeAt = bytes.size() > 0 ? static_cast<unsigned char>(bytes.back()) : 0;
    record.validator = (sizeAt & 1) ? fuzz::imfFixdate(qint64(sizeAt) * 86400 * 97) : '"' + opaque + '"';
    record.expectedSize = qint64(bytes.size()) * 1000003 * sizeAt;
    check(resume::readPartialRecord(resume::writePartialRecord(record)) == record, "a record written from values reads back as them",
          shown(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkTaken(bytes);
    checkWritten(bytes);
    return 0;
}
