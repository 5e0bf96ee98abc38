// A body and its Content-Type (first line) -> text, decoded by the charset parameter, then read
// as JSON. Both are checked against the rules written apart in document_rules.h: the header as
// sent, the same media type and charset spelt in the other ways HTTP allows (quoted, escaped,
// capitalised, spaced, behind a parameter whose quoted value holds ";" and "charset="), and the
// JSON reader's verdict on the text.

#include "document_rules.h"
#include "fuzz_support.h"

#include "core/errors.h"
#include "models/json.h"

#include <nlohmann/json.hpp>

using namespace quendra;
using quendra::fuzz::check;

namespace {

// A parameter value as an HTTP quoted-string.
QString quoted(const QString &value) {
    QString text = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            text += u'\\';
        text += c;
    }
    return text + u'"';
}

// A value that HTTP lets stand unquoted and that reads back as itself.
bool plainToken(const QString &value) {
    for (const QChar c : value) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || QStringView(u"\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    }
    return !value.isEmpty();
}

// The media type and charset of `header` written again in other ways HTTP allows.
QStringList respellings(const QString &header) {
    const fuzz::ContentType type = fuzz::readContentType(header);
    if (type.mediaType.contains(u';'))
        return {};
    const QString media = type.mediaType;
    QStringList spelt;
    const QString decoy = QStringLiteral("; note=\"x;charset=latin1;\\\"charset=utf-16\"");
    if (type.charset) {
        const QString value = *type.charset;
        spelt << media + QStringLiteral("; charset=") + (plainToken(value) ? value : quoted(value));
        spelt << media.toUpper() + QStringLiteral(" ;\tCHARSET = ") + quoted(value);
        spelt << QStringLiteral("  ") + media + decoy + QStringLiteral("; Charset=") + quoted(value) +
                     QStringLiteral("; charset=latin1");
    } else {
        spelt << media << media + QStringLiteral("; format=flowed") << media + decoy;
    }
    return spelt;
}

void checkDecoding(const QByteArray &body, const QString &contentType) {
    const QString want = fuzz::bodyText(body, contentType);
    const QString got = json::decodeBody(body, contentType);
    check(got == want, "the body is decoded by the charset of its Content-Type", contentType);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString contentType = input.latin1Line();
    const QByteArray body = input.rest();

    checkDecoding(body, contentType);
    for (const QString &respelled : respellings(contentType))
        checkDecoding(body, respelled);

    // The JSON reader takes the text exactly when it is JSON, within the readers' limits.
    const QString text = json::decodeBody(body, contentType);
    const std::optional<Json> want = fuzz::jsonValue(text);
    try {
        const Json got = json::parse(text);
        check(want.has_value(), "the JSON reader takes only JSON text", text.left(200));
        check(got == *want, "the JSON reader reads the value the text holds", text.left(200));
    } catch (const JsonParseError &) {
        check(!want, "the JSON reader takes every JSON text", text.left(200));
    }
    return 0;
}
