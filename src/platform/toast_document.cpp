#include "platform/toast_document.h"

namespace quendra {

namespace {

// XML 1.0 allows TAB, LF, CR and everything from U+0020 on except the surrogate-free
// non-characters U+FFFE and U+FFFF; unpaired surrogates are not text either.
QString xmlText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate() || c == QChar(0xFFFE) || c == QChar(0xFFFF))
            continue;
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            continue;
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

QString toastDocument(const QString &title, const QString &body, bool silent) {
    QString xml = QStringLiteral("<toast><visual><binding template=\"ToastGeneric\"><text>") + xmlText(title) +
                  QStringLiteral("</text><text>") + xmlText(body) + QStringLiteral("</text></binding></visual>");
    if (silent)
        xml += QStringLiteral("<audio silent=\"true\"/>");
    xml += QStringLiteral("</toast>");
    return xml;
}

}  // namespace quendra
