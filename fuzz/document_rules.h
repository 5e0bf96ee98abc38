#pragma once

// The rules the targets check the readers against, written from the formats themselves (the
// documents' own rules, HTTP's Content-Type grammar, JSON) and never by calling the readers: a
// misreading the readers and these rules shared would go unseen.

#include "models/json.h"

#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

namespace quendra::fuzz {

// A member that is there and not null.
inline const Json *present(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A number without fraction or exponent within 64 signed bits.
inline bool isWholeNumber(const Json &value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(LLONG_MAX);
    return value.is_number_integer();
}

// Resolving a catalog path or a download address against a base URL: an address that starts
// with "http://" or "https://", written exactly so, is whole already; anything else hangs off the
// base with exactly one "/" between the two, the base giving up one trailing "/" and the path one
// leading "/". Nothing else changes.
inline QString resolved(const QString &base, const QString &path) {
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (QStringView(path).left(scheme.size()) == scheme)
            return path;
    }
    QStringView head(base);
    if (!head.isEmpty() && head.back() == u'/')
        head.chop(1);
    QStringView tail(path);
    if (!tail.isEmpty() && tail.front() == u'/')
        tail = tail.mid(1);
    return head.toString() + u'/' + tail.toString();
}

// Unicode's White_Space characters.
inline bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

inline QStringView withoutSurroundingSpace(QStringView text) {
    while (!text.isEmpty() && isWhiteSpace(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isWhiteSpace(text.back()))
        text.chop(1);
    return text;
}

inline bool equalsIgnoringAsciiCase(QStringView text, const char *word) {
    qsizetype i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(word[i]))
            return false;
    }
    return i == text.size();
}

// What a Content-Type says about decoding: its media type in lower case, and the value of its
// first charset parameter when that is not empty.
struct ContentType {
    QString mediaType;
    std::optional<QString> charset;
};

// RFC 9110's media-type = type "/" subtype *( OWS ";" OWS parameter ), parameter = name "="
// ( token / quoted-string ), read leniently as clients do: white space around the media type, a
// name or an unquoted value is dropped, and a parameter without "=" is passed over. A quoted
// value runs to its closing quote, with a backslash taking the next character as it is, and its
// ";" and "=" are part of it; anything after the closing quote up to the next ";" is dropped.
inline ContentType readContentType(const QString &header) {
    const QStringView all(header);
    ContentType result;
    qsizetype pos = all.indexOf(u';');
    result.mediaType = withoutSurroundingSpace(pos < 0 ? all : all.left(pos)).toString().toLower();
    bool charsetSeen = false;
    while (pos >= 0 && pos < all.size()) {
        ++pos;  // past the ";"
        const qsizetype nameEnd = [&] {
            for (qsizetype i = pos; i < all.size(); ++i) {
                if (all[i] == u';' || all[i] == u'=')
                    return i;
            }
            return all.size();
        }();
        if (nameEnd == all.size() || all[nameEnd] == u';') {
            pos = nameEnd;
            continue;
        }
        const QStringView name = withoutSurroundingSpace(all.mid(pos, nameEnd - pos));
        qsizetype i = nameEnd + 1;
        while (i < all.size() && isWhiteSpace(all[i]))
            ++i;
        QString value;
        if (i < all.size() && all[i] == u'"') {
            for (++i; i < all.size() && all[i] != u'"'; ++i) {
                if (all[i] == u'\\' && i + 1 < all.size())
                    ++i;
                value += all[i];
            }
            const qsizetype next = all.indexOf(u';', i);
            pos = next < 0 ? all.size() : next;
        } else {
            const qsizetype next = all.indexOf(u';', i);
            pos = next < 0 ? all.size() : next;
            value = withoutSurroundingSpace(all.mid(i, pos - i)).toString();
        }
        if (!charsetSeen && equalsIgnoringAsciiCase(name, "charset")) {
            charsetSeen = true;
            if (!value.isEmpty())
                result.charset = value;
        }
    }
    return result;
}

// A body as text by its Content-Type: by the named charset when the HTTP client (Qt) knows it,
// as UTF-8 for application/json without a charset, and as ISO-8859-1 in every other case. The
// body is decoded whole, so a character cut short at its end is an error (U+FFFD), not one
// waiting for more bytes.
inline QString bodyText(const QByteArray &body, const QString &contentType) {
    const ContentType type = readContentType(contentType);
    if (type.charset) {
        QStringDecoder named(type.charset->toUtf8().constData(), QStringDecoder::Flag::Stateless);
        if (named.isValid())
            return named.decode(body);
    } else if (type.mediaType == QLatin1String("application/json")) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        return utf8.decode(body);
    }
    QStringDecoder latin1(QStringDecoder::Latin1);
    return latin1.decode(body);
}

// How deeply the readers let arrays and objects nest (RFC 8259 lets a reader set a limit).
inline constexpr int jsonNestingLimit = 256;

// Unicode text for a JSON reader: a surrogate without its partner, whether the text holds it
// or a \u escape names it, stands for U+FFFD; a number too large for a double stands for the
// largest double of its sign. A reader keeps a document whose ignored members hold such values.
inline std::string readableJson(const QString &text) {
    QString whole;
    whole.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            whole += text[i];
            whole += text[++i];
        } else {
            whole += text[i].isSurrogate() ? QChar(QChar::ReplacementCharacter) : text[i];
        }
    }
    const std::string in = whole.toStdString();
    const auto hexUnit = [&](std::size_t at) -> long {
        if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u')
            return -1;
        const std::string digits = in.substr(at + 2, 4);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return -1;
        return std::stol(digits, nullptr, 16);
    };
    const auto isHigh = [](long unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    const auto isLow = [](long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    std::string out;
    out.reserve(in.size());
    bool inString = false;
    for (std::size_t i = 0; i < in.size();) {
        const char c = in[i];
        if (inString && c == '\\') {
            const long unit = hexUnit(i);
            if (isHigh(unit) && isLow(hexUnit(i + 6))) {
                out.append(in, i, 12);
                i += 12;
            } else if (isHigh(unit) || isLow(unit)) {
                out += "\\uFFFD";
                i += 6;
            } else {
                out.append(in, i, std::min<std::size_t>(2, in.size() - i));
                i += 2;
            }
        } else if (c == '"') {
            inString = !inString;
            out += c;
            ++i;
        } else if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
            const std::size_t end = in.find_first_not_of("0123456789+-.eE", i + 1);
            const std::string number = in.substr(i, end == std::string::npos ? std::string::npos : end - i);
            const double value = std::strtod(number.c_str(), nullptr);
            static const std::regex grammar(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
            const bool grammatical = std::regex_match(number, grammar);
            out += grammatical && std::isinf(value) ? (c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308")
                                                    : number;
            i += number.size();
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The deepest nesting of arrays and objects in JSON text (brackets inside strings do not count).
inline int nestingDepth(const std::string &utf8) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Text read as one JSON value (RFC 8259), or nothing when it is not JSON: a byte order mark or a
// NUL outside an escape (neither is part of JSON's grammar; nlohmann skips the one and stops
// reading at the other), or nesting beyond the readers' limit. Unpaired surrogates and numbers
// beyond a double are read as readableJson() says.
inline std::optional<Json> jsonValue(const QString &text) {
    if (text.startsWith(QChar(0xFEFF)) || text.contains(QChar(0)))
        return std::nullopt;
    const std::string utf8 = readableJson(text);
    Json value;
    try {
        value = Json::parse(utf8);
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    if (nestingDepth(utf8) > jsonNestingLimit)
        return std::nullopt;
    return value;
}

// The JSON object a remote document's answer with status 200 holds, or nothing.
inline std::optional<Json> documentObject(const QByteArray &body, const QString &contentType) {
    std::optional<Json> value = jsonValue(bodyText(body, contentType));
    if (value && !value->is_object())
        return std::nullopt;
    return value;
}

}  // namespace quendra::fuzz
