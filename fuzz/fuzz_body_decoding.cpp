// A body and its Content-Type (first line) -> text, decoded by the charset parameter. Checked:
// Latin-1 and UTF-8 where the rules name them, the charset parameter found however it is
// spaced, written or quoted, and a decoded text that the JSON reader takes without harm.

#include "fuzz_support.h"

#include "core/errors.h"
#include "models/json.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

using namespace quendra;
using quendra::fuzz::check;

namespace {

std::optional<QString> charsetOf(const QString &contentType) {
    const QStringList parts = contentType.split(u';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq >= 0 && parts[i].left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) == 0) {
            QString value = parts[i].mid(eq + 1).trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString contentType = input.latin1Line();
    const QByteArray body = input.rest();
    const QString text = json::decodeBody(body, contentType);

    const std::optional<QString> charset = charsetOf(contentType);
    const bool known = charset && !charset->isEmpty() && QStringDecoder(charset->toUtf8().constData()).isValid();
    const QString mediaType = contentType.section(u';', 0, 0).trimmed().toLower();
    if (known) {
        QStringDecoder decoder(charset->toUtf8().constData());
        check(text == decoder.decode(body), "a known charset decodes the body", contentType);
        // The same parameter, spaced, capitalised and quoted otherwise.
        const QString respelled = mediaType + QStringLiteral(" ;  CHARSET = \"") + *charset + u'"';
        if (!charset->contains(u'"') && !charset->contains(u';'))
            check(json::decodeBody(body, respelled) == text, "the charset parameter is found however it is written",
                  contentType);
    } else if (mediaType == QLatin1String("application/json") && (!charset || charset->isEmpty())) {
        check(text == QString::fromUtf8(body), "JSON without a charset is UTF-8", contentType);
    } else {
        check(text.size() == body.size() && text.toLatin1() == body, "everything else is Latin-1", contentType);
    }

    // Whatever the decoding gave, the JSON reader takes it or refuses it with its own error.
    try {
        const Json value = json::parse(text);
        check(json::parse(QString::fromStdString(value.dump())) == value, "a JSON value prints back to the same value");
    } catch (const JsonParseError &) {
    }
    return 0;
}
