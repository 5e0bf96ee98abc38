#include "models/json.h"

#include "core/errors.h"

#include <QLocale>
#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace quendra {

namespace {

const JsonArray &emptyArray() {
    static const JsonArray empty;
    return empty;
}

const JsonObject &emptyObject() {
    static const JsonObject empty;
    return empty;
}

class Parser {
public:
    Parser(QStringView text, int maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    JsonValue parseDocument() {
        skipSpace();
        JsonValue value = parseValue(0);
        skipSpace();
        if (m_pos != m_text.size())
            fail(QStringLiteral("unexpected text after the JSON value"));
        return value;
    }

private:
    [[noreturn]] void fail(const QString &what) const {
        throw JsonParseError(QStringLiteral("Invalid JSON at offset %1: %2").arg(m_pos).arg(what));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    void skipSpace() {
        while (!atEnd()) {
            const char16_t c = m_text[m_pos].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_pos;
        }
    }

    void expectWord(QStringView word) {
        if (m_text.mid(m_pos, word.size()) != word)
            fail(QStringLiteral("unknown literal"));
        m_pos += word.size();
    }

    JsonValue parseValue(int depth) {
        if (atEnd())
            fail(QStringLiteral("unexpected end of text"));
        const char16_t c = peek().unicode();
        switch (c) {
        case u'{':
            return parseObject(depth + 1);
        case u'[':
            return parseArray(depth + 1);
        case u'"':
            return JsonValue(parseString());
        case u't':
            expectWord(u"true");
            return JsonValue(true);
        case u'f':
            expectWord(u"false");
            return JsonValue(false);
        case u'n':
            expectWord(u"null");
            return JsonValue();
        default:
            if (c == u'-' || (c >= u'0' && c <= u'9'))
                return parseNumber();
            fail(QStringLiteral("unexpected character"));
        }
    }

    void checkDepth(int depth) const {
        if (depth > m_maxDepth)
            fail(QStringLiteral("nesting too deep"));
    }

    JsonValue parseObject(int depth) {
        checkDepth(depth);
        ++m_pos;  // {
        JsonObject object;
        skipSpace();
        if (peek() == u'}') {
            ++m_pos;
            return JsonValue(std::move(object));
        }
        for (;;) {
            skipSpace();
            if (peek() != u'"')
                fail(QStringLiteral("expected a member name"));
            QString key = parseString();
            skipSpace();
            if (peek() != u':')
                fail(QStringLiteral("expected ':'"));
            ++m_pos;
            skipSpace();
            object.insert(key, parseValue(depth));
            skipSpace();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() == u'}') {
                ++m_pos;
                return JsonValue(std::move(object));
            }
            fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    JsonValue parseArray(int depth) {
        checkDepth(depth);
        ++m_pos;  // [
        JsonArray array;
        skipSpace();
        if (peek() == u']') {
            ++m_pos;
            return JsonValue(std::move(array));
        }
        for (;;) {
            skipSpace();
            array.append(parseValue(depth));
            skipSpace();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() == u']') {
                ++m_pos;
                return JsonValue(std::move(array));
            }
            fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    int hexDigit(char16_t c) const {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    char16_t parseHex4() {
        if (m_pos + 4 > m_text.size())
            fail(QStringLiteral("short \\u escape"));
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(m_text[m_pos + i].unicode());
            if (d < 0)
                fail(QStringLiteral("bad \\u escape"));
            value = value * 16 + d;
        }
        m_pos += 4;
        return char16_t(value);
    }

    QString parseString() {
        ++m_pos;  // opening quote
        QString out;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("unterminated string"));
            const char16_t c = m_text[m_pos].unicode();
            if (c == u'"') {
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                fail(QStringLiteral("control character in string"));
            if (c != u'\\') {
                // Copy the run of plain characters in one go.
                const qsizetype start = m_pos;
                while (!atEnd()) {
                    const char16_t d = m_text[m_pos].unicode();
                    if (d == u'"' || d == u'\\' || d < 0x20)
                        break;
                    ++m_pos;
                }
                out.append(m_text.mid(start, m_pos - start));
                continue;
            }
            ++m_pos;
            if (atEnd())
                fail(QStringLiteral("unterminated escape"));
            const char16_t e = m_text[m_pos++].unicode();
            switch (e) {
            case u'"': out.append(u'"'); break;
            case u'\\': out.append(u'\\'); break;
            case u'/': out.append(u'/'); break;
            case u'b': out.append(u'\b'); break;
            case u'f': out.append(u'\f'); break;
            case u'n': out.append(u'\n'); break;
            case u'r': out.append(u'\r'); break;
            case u't': out.append(u'\t'); break;
            case u'u': out.append(QChar(parseHex4())); break;
            default: fail(QStringLiteral("unknown escape"));
            }
        }
    }

    JsonValue parseNumber() {
        const qsizetype start = m_pos;
        auto digits = [this] {
            const qsizetype from = m_pos;
            while (!atEnd() && peek() >= u'0' && peek() <= u'9')
                ++m_pos;
            return m_pos - from;
        };
        if (peek() == u'-')
            ++m_pos;
        if (peek() == u'0') {
            ++m_pos;
        } else if (digits() == 0) {
            fail(QStringLiteral("bad number"));
        }
        bool integral = true;
        if (peek() == u'.') {
            integral = false;
            ++m_pos;
            if (digits() == 0)
                fail(QStringLiteral("bad fraction"));
        }
        if (peek() == u'e' || peek() == u'E') {
            integral = false;
            ++m_pos;
            if (peek() == u'+' || peek() == u'-')
                ++m_pos;
            if (digits() == 0)
                fail(QStringLiteral("bad exponent"));
        }
        const QString token = m_text.mid(start, m_pos - start).toString();
        bool ok = false;
        if (integral) {
            const qint64 i = token.toLongLong(&ok);
            if (ok)
                return JsonValue(i);
            // Too large for 64 bits: keep the value as a number without integer precision.
        }
        const double d = QLocale::c().toDouble(token, &ok);
        if (!ok && !std::isinf(d))
            fail(QStringLiteral("bad number"));
        return JsonValue(d);
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    int m_maxDepth;
};

void writeString(QByteArray &out, const QString &s) {
    out.append('"');
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(s).mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const char *escape = nullptr;
        switch (c) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        default: break;
        }
        if (!escape && c >= 0x20)
            continue;
        flush(i);
        runStart = i + 1;
        if (escape)
            out.append(escape);
        else
            out.append(QByteArray("\\u") + QByteArray::number(int(c), 16).rightJustified(4, '0'));
    }
    flush(s.size());
    out.append('"');
}

QByteArray formatDouble(double d) {
    if (!std::isfinite(d))
        return "null";
    return QByteArray::number(d, 'g', std::numeric_limits<double>::max_digits10);
}

void write(QByteArray &out, const JsonValue &v) {
    switch (v.type()) {
    case JsonValue::Type::Null: out.append("null"); break;
    case JsonValue::Type::Bool: out.append(v.toBool() ? "true" : "false"); break;
    case JsonValue::Type::Integer: out.append(QByteArray::number(v.toInteger())); break;
    case JsonValue::Type::Double: out.append(formatDouble(v.toDouble())); break;
    case JsonValue::Type::String: writeString(out, v.toString()); break;
    case JsonValue::Type::Array: {
        out.append('[');
        bool first = true;
        for (const JsonValue &item : v.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            write(out, item);
        }
        out.append(']');
        break;
    }
    case JsonValue::Type::Object: {
        out.append('{');
        const JsonObject &o = v.toObject();
        bool first = true;
        for (const QString &key : o.keys()) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, key);
            out.append(':');
            write(out, o.value(key));
        }
        out.append('}');
        break;
    }
    }
}

}  // namespace

JsonValue JsonObject::value(const QString &key) const {
    const JsonValue *found = find(key);
    return found ? *found : JsonValue();
}

const JsonValue *JsonObject::find(const QString &key) const {
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_values[*it];
}

void JsonObject::insert(const QString &key, JsonValue value) {
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_values[*it] = std::move(value);
        return;
    }
    m_index.insert(key, m_keys.size());
    m_keys.append(key);
    m_values.append(std::move(value));
}

bool operator==(const JsonObject &a, const JsonObject &b) {
    if (a.size() != b.size())
        return false;
    for (const QString &key : a.keys()) {
        const JsonValue *other = b.find(key);
        if (!other || !(*other == a.value(key)))
            return false;
    }
    return true;
}

JsonValue::JsonValue(JsonArray a) : m_data(std::make_shared<const JsonArray>(std::move(a))) {}
JsonValue::JsonValue(JsonObject o) : m_data(std::make_shared<const JsonObject>(std::move(o))) {}

double JsonValue::toDouble() const {
    if (isDouble())
        return std::get<double>(m_data);
    if (isInteger())
        return double(std::get<qint64>(m_data));
    return 0.0;
}

const JsonArray &JsonValue::toArray() const {
    return isArray() ? *std::get<std::shared_ptr<const JsonArray>>(m_data) : emptyArray();
}

const JsonObject &JsonValue::toObject() const {
    return isObject() ? *std::get<std::shared_ptr<const JsonObject>>(m_data) : emptyObject();
}

QByteArray JsonValue::toJson() const {
    QByteArray out;
    write(out, *this);
    return out;
}

QString JsonValue::toText() const {
    switch (type()) {
    case Type::String: return toString();
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Integer: return QString::number(toInteger());
    default: return QString::fromUtf8(toJson());
    }
}

bool operator==(const JsonValue &a, const JsonValue &b) {
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.toBool() == b.toBool();
    case JsonValue::Type::Integer: return a.toInteger() == b.toInteger();
    case JsonValue::Type::Double: return a.toDouble() == b.toDouble();
    case JsonValue::Type::String: return a.toString() == b.toString();
    case JsonValue::Type::Array: return a.toArray() == b.toArray();
    case JsonValue::Type::Object: return a.toObject() == b.toObject();
    }
    return false;
}

namespace json {

JsonValue parse(QStringView text, int maxDepth) { return Parser(text, maxDepth).parseDocument(); }

JsonObject parseObject(QStringView text) {
    const JsonValue value = parse(text);
    if (!value.isObject())
        throw FormatError(QStringLiteral("The JSON document is not an object."));
    return value.toObject();
}

QString decodeBody(const QByteArray &body, const QString &contentType) {
    const QList<QStringView> parts = QStringView(contentType).split(u';');
    const QString mediaType = parts.isEmpty() ? QString() : parts.first().trimmed().toString().toLower();
    QString charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView param = parts[i].trimmed();
        const qsizetype eq = param.indexOf(u'=');
        if (eq < 0 || param.left(eq).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
            continue;
        charset = param.mid(eq + 1).trimmed().toString();
        if (charset.size() >= 2 && charset.startsWith(u'"') && charset.endsWith(u'"'))
            charset = charset.mid(1, charset.size() - 2);
        break;
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toUtf8().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    } else if (mediaType == u"application/json") {
        return QString::fromUtf8(body);
    }
    return QString::fromLatin1(body);
}

}  // namespace json

}  // namespace quendra
