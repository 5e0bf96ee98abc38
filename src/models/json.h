#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <variant>

namespace quendra {

class JsonValue;

// A JSON object that keeps its members in document order. A repeated member name keeps its
// first position and its last value, as JavaScript readers do.
class JsonObject {
public:
    bool contains(const QString &key) const { return m_index.contains(key); }
    // The member's value; a JSON null when the member is absent.
    JsonValue value(const QString &key) const;
    const JsonValue *find(const QString &key) const;
    void insert(const QString &key, JsonValue value);
    const QStringList &keys() const { return m_keys; }
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }

    friend bool operator==(const JsonObject &a, const JsonObject &b);

private:
    QStringList m_keys;
    QHash<QString, qsizetype> m_index;
    QList<JsonValue> m_values;
};

using JsonArray = QList<JsonValue>;

// A decoded JSON value. Unlike QJsonValue it keeps apart numbers written as integers (no
// fraction, no exponent) from the others, which the document formats depend on.
class JsonValue {
public:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : m_data(b) {}
    JsonValue(int i) : m_data(qint64(i)) {}
    JsonValue(qint64 i) : m_data(i) {}
    JsonValue(double d) : m_data(d) {}
    JsonValue(const char *s) : m_data(QString::fromUtf8(s)) {}
    JsonValue(QString s) : m_data(std::move(s)) {}
    JsonValue(JsonArray a);
    JsonValue(JsonObject o);

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    bool toBool() const { return isBool() && std::get<bool>(m_data); }
    qint64 toInteger() const { return isInteger() ? std::get<qint64>(m_data) : 0; }
    double toDouble() const;
    QString toString() const { return isString() ? std::get<QString>(m_data) : QString(); }
    const JsonArray &toArray() const;
    const JsonObject &toObject() const;

    // Compact JSON text of the value.
    QByteArray toJson() const;
    // A readable one-line form: texts as themselves, numbers in decimal, true/false/null as
    // words, arrays and objects as JSON.
    QString toText() const;

    friend bool operator==(const JsonValue &a, const JsonValue &b);

private:
    std::variant<std::monostate, bool, qint64, double, QString, std::shared_ptr<const JsonArray>,
                 std::shared_ptr<const JsonObject>>
        m_data;
};

namespace json {

// Parses JSON text (RFC 8259). Throws JsonParseError for text that is not one JSON value.
// Nesting deeper than maxDepth is refused rather than risking the stack.
JsonValue parse(QStringView text, int maxDepth = 256);

// Parses JSON text whose top-level value must be an object; throws FormatError otherwise.
JsonObject parseObject(QStringView text);

// Decodes a body to text by the charset parameter of its Content-Type: a known charset is
// used; "application/json" without one is UTF-8; everything else is ISO-8859-1.
QString decodeBody(const QByteArray &body, const QString &contentType);

}  // namespace json

}  // namespace quendra
