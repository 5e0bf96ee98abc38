#include "models/json.h"

#include "core/errors.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

namespace quendra::json {

namespace {

[[noreturn]] void refuse(const QString &what) {
    throw JsonParseError(QStringLiteral("Invalid JSON: %1").arg(what));
}

// The parser's message without its code and without the text it read, which may be long and
// is the sender's, not ours: "syntax error while parsing value - invalid literal".
[[noreturn]] void refuse(const nlohmann::json::parse_error &error) {
    std::string_view what = error.what();
    if (const auto column = what.find("column "); column != what.npos) {
        if (const auto colon = what.find(": ", column); colon != what.npos)
            what.remove_prefix(colon + 2);
    }
    what = what.substr(0, what.find("; last read"));
    throw JsonParseError(QStringLiteral("Invalid JSON at byte %1: %2").arg(error.byte).arg(QString::fromUtf8(what)));
}

// The code unit of a "\\uXXXX" escape starting at `at`, or -1 when there is none.
int escapedUnit(QStringView text, qsizetype at) {
    if (at < 0 || at + 6 > text.size() || text[at] != u'\\' || text[at + 1] != u'u')
        return -1;
    bool ok = false;
    const int unit = text.sliced(at + 2, 4).toInt(&ok, 16);
    // toInt() would also take a sign or blanks, which a JSON escape cannot hold.
    const bool hexOnly = std::all_of(text.begin() + at + 2, text.begin() + at + 6, [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    return ok && hexOnly ? unit : -1;
}

// Whether a number token lies beyond the range of a double (tiny numbers become 0 and stay).
bool beyondDoubleRange(QStringView token) {
    // Up to 308 digits without an exponent stay below 1e308, within a double's range.
    if (token.size() <= 308 && !token.contains(u'e', Qt::CaseInsensitive))
        return false;
    const QByteArray latin1 = token.toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(latin1.constData(), latin1.constData() + latin1.size(), value);
    if (error != std::errc::result_out_of_range || end != latin1.constData() + latin1.size())
        return false;
    // Out of range either way: large when the first significant digit stands at or above the
    // units once the exponent is applied.
    qsizetype i = token.startsWith(u'-') ? 1 : 0;
    qint64 exponent = 0;
    bool significant = false;
    qsizetype digitsBeforePoint = 0;
    qsizetype leadingZerosAfterPoint = 0;
    bool afterPoint = false;
    for (; i < token.size() && token[i] != u'e' && token[i] != u'E'; ++i) {
        if (token[i] == u'.') {
            afterPoint = true;
        } else if (!afterPoint) {
            significant = significant || token[i] != u'0';
            if (significant)
                ++digitsBeforePoint;
        } else if (!significant) {
            if (token[i] != u'0')
                significant = true;
            else
                ++leadingZerosAfterPoint;
        }
    }
    if (i < token.size()) {
        bool negative = false;
        for (++i; i < token.size(); ++i) {
            if (token[i] == u'-')
                negative = true;
            else if (token[i] != u'+')
                exponent = std::min<qint64>(exponent * 10 + (token[i].unicode() - u'0'), qint64(1) << 40);
        }
        exponent = negative ? -exponent : exponent;
    }
    const qint64 magnitude = digitsBeforePoint > 0 ? exponent + digitsBeforePoint - 1 : exponent - leadingZerosAfterPoint - 1;
    return magnitude > 0;
}

// The length of the JSON number starting at `at` (RFC 8259 grammar), 0 when there is none.
qsizetype numberLength(QStringView text, qsizetype at) {
    qsizetype i = at;
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == u'-')
        ++i;
    if (i < text.size() && text[i] == u'0')
        ++i;
    else if (digits() == 0)
        return 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        if (digits() == 0)
            return 0;
    }
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return 0;
    }
    return i - at;
}

// The text with what a JSON reader may take without refusing the whole document, written so the
// parser takes it too: an unpaired surrogate (escaped or not) becomes U+FFFD, a number beyond
// the range of a double the largest double of its sign. The rest is unchanged, errors included.
QString withReadableValues(QStringView text) {
    static const QString replacement = QStringLiteral("\\uFFFD");
    static const QString largest = QString::number(std::numeric_limits<double>::max(), 'g', 17);
    QString out;
    qsizetype copied = 0;  // text[copied..] is not in `out` yet
    const auto replace = [&](qsizetype from, qsizetype length, QStringView with) {
        if (out.isNull())
            out.reserve(text.size() + 16);
        out += text.sliced(copied, from - copied);
        out += with;
        copied = from + length;
    };
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSurrogate()) {
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else
                replace(i, 1, QStringView(u"\uFFFD"));
            continue;
        }
        if (inString) {
            if (c == u'"') {
                inString = false;
            } else if (c == u'\\') {
                const int unit = escapedUnit(text, i);
                const int next = escapedUnit(text, i + 6);
                if (unit < 0) {
                    ++i;  // another escape: its character is not the string's end
                } else if (QChar::isHighSurrogate(char32_t(unit)) && next >= 0 && QChar::isLowSurrogate(char32_t(next))) {
                    i += 11;
                } else {
                    if (QChar::isSurrogate(char32_t(unit)))
                        replace(i, 6, replacement);
                    i += 5;
                }
            }
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'-' || (c >= u'0' && c <= u'9')) {
            const qsizetype length = numberLength(text, i);
            if (length > 0 && beyondDoubleRange(text.sliced(i, length)))
                replace(i, length, c == u'-' ? u'-' + largest : largest);
            i += std::max<qsizetype>(length, 1) - 1;
        }
    }
    if (out.isNull())
        return text.toString();
    out += text.sliced(copied);
    return out;
}

// The member when present and not null; throws TypeError when it is not of the expected type.
template <typename IsType>
const Json *typedMember(const Json &object, std::string_view key, IsType isType, const char *expected) {
    const Json *value = member(object, key);
    if (value && !isType(*value))
        throw TypeError(QStringLiteral("Member \"%1\" must be %2.")
                            .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QLatin1String(expected)));
    return value;
}

}  // namespace

Json parse(QStringView text) {
    // Qt's decoders already drop a byte order mark; one more is text, and not JSON.
    if (text.startsWith(QChar::ByteOrderMark))
        refuse(QStringLiteral("unexpected byte order mark"));
    // JSON holds U+0000 only escaped; nlohmann would take one for the end of the text and read
    // no further, so a value followed by a NUL and anything at all would pass.
    if (text.contains(QChar(0)))
        refuse(QStringLiteral("unescaped NUL character"));
    QStringEncoder encoder(QStringEncoder::Utf8);
    const QByteArray bytes = encoder.encode(withReadableValues(text));
    if (encoder.hasError())
        refuse(QStringLiteral("unpaired surrogate"));

    // The parser itself does not recurse, but copying, comparing and writing a value do.
    const auto limitDepth = [](int depth, Json::parse_event_t event, Json &) {
        if (depth >= maxDepth && (event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start))
            refuse(QStringLiteral("nesting deeper than %1 levels").arg(maxDepth));
        return true;
    };
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), limitDepth);
    } catch (const nlohmann::json::parse_error &error) {
        refuse(error);
    } catch (const nlohmann::json::out_of_range &) {
        // A number beyond the range of a double.
        refuse(QStringLiteral("number out of range"));
    } catch (const nlohmann::json::exception &) {
        refuse(QStringLiteral("unreadable text"));
    }
}

Json parseObject(QStringView text) {
    Json value = parse(text);
    if (!value.is_object())
        throw FormatError(QStringLiteral("The JSON document is not an object."));
    return value;
}

namespace {

// The parameters of a Content-Type after its media type, one at a time. A quoted value may hold
// ";" and "=" and backslash escapes (HTTP's quoted-string); one left open runs to the end.
class ParameterReader {
public:
    explicit ParameterReader(QStringView parameters) : m_rest(parameters) {}

    // False once nothing is left; a parameter without "=" gives an empty name.
    bool next(QStringView &name, QString &value) {
        if (m_rest.isEmpty())
            return false;
        const qsizetype stop = indexOfAny(m_rest, u";=");
        if (stop < 0 || m_rest[stop] == u';') {
            name = {};
            m_rest = stop < 0 ? QStringView() : m_rest.mid(stop + 1);
            return true;
        }
        name = m_rest.left(stop).trimmed();
        m_rest = m_rest.mid(stop + 1);
        while (!m_rest.isEmpty() && m_rest.front().isSpace())
            m_rest = m_rest.mid(1);
        value.clear();
        if (m_rest.startsWith(u'"')) {
            qsizetype i = 1;
            for (; i < m_rest.size() && m_rest[i] != u'"'; ++i) {
                if (m_rest[i] == u'\\' && i + 1 < m_rest.size())
                    ++i;
                value += m_rest[i];
            }
            m_rest = m_rest.mid(i);
            const qsizetype end = m_rest.indexOf(u';');
            m_rest = end < 0 ? QStringView() : m_rest.mid(end + 1);
        } else {
            const qsizetype end = m_rest.indexOf(u';');
            value = (end < 0 ? m_rest : m_rest.left(end)).trimmed().toString();
            m_rest = end < 0 ? QStringView() : m_rest.mid(end + 1);
        }
        return true;
    }

private:
    static qsizetype indexOfAny(QStringView text, QStringView characters) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (characters.contains(text[i]))
                return i;
        }
        return -1;
    }

    QStringView m_rest;
};

}  // namespace

QString decodeBody(const QByteArray &body, const QString &contentType) {
    const QStringView header(contentType);
    const qsizetype firstSemicolon = header.indexOf(u';');
    const QString mediaType = (firstSemicolon < 0 ? header : header.left(firstSemicolon)).trimmed().toString().toLower();
    QString charset;
    if (firstSemicolon >= 0) {
        ParameterReader parameters(header.mid(firstSemicolon + 1));
        QStringView name;
        QString value;
        while (parameters.next(name, value)) {
            if (name.compare(u"charset", Qt::CaseInsensitive) == 0) {
                charset = value;
                break;
            }
        }
    }
    if (!charset.isEmpty()) {
        // The body is whole: a character cut short at its end is an error, not one to wait for.
        QStringDecoder decoder(charset.toUtf8().constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid())
            return decoder.decode(body);
    } else if (mediaType == u"application/json") {
        return QString::fromUtf8(body);
    }
    return QString::fromLatin1(body);
}

QString toText(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    // Parsed texts are valid UTF-8; a value built by hand may not be, and is then written with
    // U+FFFD rather than throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool isInteger(const Json &value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
}

const Json *member(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> optionalString(const Json &object, std::string_view key) {
    const Json *value = typedMember(object, key, std::mem_fn(&Json::is_string), "a string");
    return value ? std::optional(QString::fromStdString(value->get_ref<const std::string &>())) : std::nullopt;
}

std::optional<bool> optionalBool(const Json &object, std::string_view key) {
    const Json *value = typedMember(object, key, std::mem_fn(&Json::is_boolean), "a boolean");
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<qint64> optionalInteger(const Json &object, std::string_view key) {
    const Json *value = typedMember(object, key, isInteger, "an integer");
    return value ? std::optional(value->get<qint64>()) : std::nullopt;
}

const Json *optionalObject(const Json &object, std::string_view key) {
    return typedMember(object, key, std::mem_fn(&Json::is_object), "an object");
}

const Json *optionalArray(const Json &object, std::string_view key) {
    return typedMember(object, key, std::mem_fn(&Json::is_array), "an array");
}

}  // namespace quendra::json
