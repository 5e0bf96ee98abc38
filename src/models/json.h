#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// A decoded JSON value. Objects keep their members in document order, and a repeated member name
// keeps its first position and its last value, as JavaScript readers do. Numbers written without
// fraction or exponent stay apart from the others, which the document formats depend on.
// Texts are UTF-8. This header only declares the type: code that looks into values includes
// <nlohmann/json.hpp>.
using Json = nlohmann::ordered_json;

namespace json {

// How deeply arrays and objects may nest; deeper documents are refused.
inline constexpr int maxDepth = 256;

// Parses JSON text (RFC 8259). Throws JsonParseError for text that is not one JSON value, or that
// nests deeper than maxDepth. An unpaired surrogate (escaped or not) is read as U+FFFD and
// a number beyond the range of a double as the largest double of its sign.
Json parse(QStringView text);

// Parses JSON text whose top-level value must be an object; throws FormatError otherwise.
Json parseObject(QStringView text);

// Decodes a body to text by the charset parameter of its Content-Type: a known charset is
// used; "application/json" without one is UTF-8; everything else is ISO-8859-1.
QString decodeBody(const QByteArray &body, const QString &contentType);

inline std::string utf8(const QString &text) { return text.toStdString(); }

// A readable one-line form: texts as themselves, numbers in their shortest decimal form,
// true/false/null as words, arrays and objects as compact JSON.
QString toText(const Json &value);

// A number written without fraction or exponent that fits in 64 signed bits.
bool isInteger(const Json &value);

// A member of an object; null when the value is not an object, or the member is absent or null.
const Json *member(const Json &object, std::string_view key);

// Typed members. A member that is absent or null gives nullopt (nullptr); a member of another
// JSON type throws TypeError naming the member.
std::optional<QString> optionalString(const Json &object, std::string_view key);
std::optional<bool> optionalBool(const Json &object, std::string_view key);
std::optional<qint64> optionalInteger(const Json &object, std::string_view key);
const Json *optionalObject(const Json &object, std::string_view key);
const Json *optionalArray(const Json &object, std::string_view key);

}  // namespace json

}  // namespace quendra
