#pragma once

// What every fuzz target shares: cutting the input into its fields, and checks that end the run
// when a rule the hub depends on does not hold (libFuzzer then keeps the input).

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quendra::fuzz {

[[noreturn]] inline void fail(const char *rule, const QString &detail = {}) {
    std::fprintf(stderr, "rule broken: %s\n%s\n", rule, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool holds, const char *rule, const QString &detail = {}) {
    if (!holds)
        fail(rule, detail);
}

// An input is a few lines of fields followed by a free-form rest, so the committed inputs stay readable:
// a Content-Type line above a body, a display name above a "reg" listing.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_bytes(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size))) {}

    // The next line without its "\n"; empty once the input is used up.
    QByteArray line() { return field('\n'); }
    // The bytes up to the next `separator`, for fields that may hold line breaks themselves.
    QByteArray field(char separator) {
        const qsizetype end = m_bytes.indexOf(separator, m_pos);
        const qsizetype stop = end < 0 ? m_bytes.size() : end;
        const QByteArray text = m_bytes.mid(m_pos, stop - m_pos);
        m_pos = end < 0 ? m_bytes.size() : end + 1;
        return text;
    }
    QString utf8Line() { return QString::fromUtf8(line()); }
    // HTTP header values reach the hub as Latin-1.
    QString latin1Line() { return QString::fromLatin1(line()); }

    QByteArray rest() {
        const QByteArray text = m_bytes.mid(m_pos);
        m_pos = m_bytes.size();
        return text;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// Command output as the machine decodes it.
inline QString systemText(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

}  // namespace quendra::fuzz
