#include "models/svg_references.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace quendra::svg {

namespace {

bool isXmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

QStringView trimmedXml(QStringView text) {
    while (!text.isEmpty() && isXmlSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isXmlSpace(text.back()))
        text.chop(1);
    return text;
}

// The renderer reads names as written, prefix included (it does no namespace processing): the
// part after the prefix is what decides here, whatever the prefix.
QStringView localPart(QStringView qualifiedName) {
    const qsizetype colon = qualifiedName.lastIndexOf(u':');
    return colon < 0 ? qualifiedName : qualifiedName.sliced(colon + 1);
}

bool startsWith(const QByteArray &bytes, QByteArrayView signature, qsizetype at = 0) {
    return bytes.size() >= at + signature.size() && QByteArrayView(bytes).sliced(at, signature.size()) == signature;
}

// The picture formats an inline image may hold. The renderer picks the decoder by the bytes, not
// by the declared type, and an SVG document among them would be drawn with its own references.
bool isRasterPicture(const QByteArray &bytes) {
    return startsWith(bytes, "\x89PNG\r\n\x1a\n") || startsWith(bytes, "\xFF\xD8\xFF") || startsWith(bytes, "GIF87a") ||
           startsWith(bytes, "GIF89a") || startsWith(bytes, "BM") ||
           (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8));
}

bool isInlineRasterImage(QStringView reference) {
    // Exactly as the renderer tells an inline image from a file name: a leading blank or a
    // capital letter makes it a file name there.
    if (!reference.startsWith(u"data:"))
        return false;
    const qsizetype comma = reference.indexOf(u',');
    if (comma < 0)
        return false;
    const QStringView header = reference.sliced(5, comma - 5);
    if (!header.startsWith(u"image/", Qt::CaseInsensitive) || !header.endsWith(u";base64", Qt::CaseInsensitive))
        return false;
    // The renderer decodes from the last "base64," on, others from the first: only one will do.
    const QStringView payload = reference.sliced(comma + 1);
    if (payload.contains(u"base64,"))
        return false;
    QString compact;
    compact.reserve(payload.size());
    for (const QChar c : payload) {
        if (!isXmlSpace(c))
            compact += c;
    }
    const auto decoded = QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && isRasterPicture(*decoded);
}

// Every url(...) in the text names an inner reference; an unclosed one counts as outside.
bool urlsAreInner(QStringView text) {
    qsizetype from = 0;
    for (;;) {
        const qsizetype url = text.indexOf(u"url", from, Qt::CaseInsensitive);
        if (url < 0)
            return true;
        qsizetype open = url + 3;
        while (open < text.size() && (isXmlSpace(text[open]) || text[open] == u'\f'))
            ++open;
        from = url + 3;
        if (open >= text.size() || text[open] != u'(')
            continue;
        const qsizetype close = text.indexOf(u')', open);
        if (close < 0)
            return false;
        QStringView reference = trimmedXml(text.sliced(open + 1, close - open - 1));
        if (reference.size() >= 2 && (reference.front() == u'"' || reference.front() == u'\'') &&
            reference.back() == reference.front())
            reference = reference.sliced(1, reference.size() - 2);
        if (!isInnerReference(reference, {}))
            return false;
        from = close + 1;
    }
}

// Style sheets may spell a function name with escapes and pull in other sheets: neither is
// needed by an icon.
bool styleIsInner(QStringView css) {
    return !css.contains(u'\\') && !css.contains(u"@import", Qt::CaseInsensitive) && urlsAreInner(css);
}

}  // namespace

bool isInnerReference(QStringView reference, QStringView element) {
    if (reference.startsWith(u'#')) {
        return element.compare(u"image", Qt::CaseInsensitive) != 0 &&
               element.compare(u"feImage", Qt::CaseInsensitive) != 0;
    }
    return isInlineRasterImage(reference);
}

Verdict inspect(QByteArrayView document) {
    QXmlStreamReader xml(QByteArray::fromRawData(document.data(), document.size()));
    // As the renderer reads it: prefixes are part of the names.
    xml.setNamespaceProcessing(false);
    int elements = 0;
    int depth = 0;
    int styleDepth = 0;  // depth of the <style> element being read, 0 outside one
    QString styleText;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return Verdict::declarations;
        case QXmlStreamReader::StartElement: {
            if (++elements > maxElements || ++depth > maxDepth)
                return Verdict::tooLarge;
            const QStringView element = localPart(xml.qualifiedName());
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QStringView name = localPart(attribute.qualifiedName());
                const QStringView value = attribute.value();
                if (name.compare(u"href", Qt::CaseInsensitive) == 0 && !isInnerReference(value, element))
                    return Verdict::outsideReference;
                if (name.compare(u"style", Qt::CaseInsensitive) == 0 ? !styleIsInner(value) : !urlsAreInner(value))
                    return Verdict::outsideReference;
            }
            if (styleDepth == 0 && element.compare(u"style", Qt::CaseInsensitive) == 0) {
                styleDepth = depth;
                styleText.clear();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == styleDepth) {
                styleDepth = 0;
                if (!styleIsInner(styleText))
                    return Verdict::outsideReference;
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (styleDepth > 0)
                styleText += xml.text();
            break;
        default:
            break;
        }
    }
    return xml.hasError() ? Verdict::notXml : Verdict::selfContained;
}

}  // namespace quendra::svg
