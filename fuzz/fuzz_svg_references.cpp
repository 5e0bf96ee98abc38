// An SVG icon -> whether it needs nothing but itself. The first byte picks how the rest is read:
//
// - even: the rest steers a small grammar of SVG documents, each piece of which is known to be
//   harmless or not (a reference to a file, a share or a web address, an inline picture that is
//   not a raster image, a declaration, a style sheet that imports or escapes, too many elements or
//   too deep a nesting). The document is written out, escaped as XML requires (some characters as
//   character references), and the verdict must be the one the pieces call for: self-contained
//   exactly when no piece was harmful, and the harm's own kind when all harmful pieces share one.
// - odd: the rest is a document as it came. It is judged the same every time; a compressed one is
//   never taken; and a document that is taken is refused once a DOCTYPE stands before it.

#include "fuzz_support.h"

#include "models/svg_references.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <set>

using namespace quendra;
using quendra::fuzz::check;
using svg::Verdict;

namespace {

// Bytes of the input handed out one at a time; zeros once it is used up.
class Choices {
public:
    Choices(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    int next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int pick(int count) { return next() % count; }
    bool more() const { return m_pos < m_size; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

QByteArray base64Of(const QByteArray &bytes) { return bytes.toBase64(); }

const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
const QByteArray kGif = QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
const QByteArray kSvgInside = "<svg xmlns='http://www.w3.org/2000/svg'><image href='/etc/passwd'/></svg>";

// A value and what it is; `harm` is empty when the value is harmless where it is used.
struct Piece {
    QByteArray text;
    std::optional<Verdict> harm;
};

// What an href may name. A fragment names an element, except on the two elements whose
// reference the renderer opens as a file name.
Piece reference(Choices &c, const QByteArray &element) {
    const bool fileElement = element == "image" || element == "feImage";
    const std::optional<Verdict> outside = Verdict::outsideReference;
    switch (c.pick(16)) {
    case 0: return {"#a", fileElement ? outside : std::nullopt};
    case 1: return {"#shape-" + QByteArray::number(c.next()), fileElement ? outside : std::nullopt};
    case 2: return {"data:image/png;base64," + base64Of(kPng), std::nullopt};
    case 3: return {"data:image/gif;base64," + base64Of(kGif), std::nullopt};
    case 4: return {"data:image/PNG;charset=x;base64," + base64Of(kPng), std::nullopt};
    case 5: return {"data:image/svg+xml;base64," + base64Of(kSvgInside), outside};
    case 6: return {"data:image/png;base64," + base64Of(kSvgInside), outside};
    case 7: return {"DATA:image/png;base64," + base64Of(kPng), outside};
    case 8: return {" data:image/png;base64," + base64Of(kPng), outside};
    case 9: return {"data:image/png;base64," + base64Of(kPng) + "base64," + base64Of(kSvgInside), outside};
    case 10: return {"data:text/plain;base64," + base64Of(kPng), outside};
    case 11: return {"/etc/passwd", outside};
    case 12: return {"\\\\quendra-share.example\\icons\\a.png", outside};
    case 13: return {"https://tracker.example/a.png", outside};
    case 14: return {"file:///C:/a.png", outside};
    default: return {"", outside};
    }
}

// A url(...) in an attribute or a style sheet: fine when it names a fragment or an inline raster.
Piece url(Choices &c) {
    static const char *const spaces[] = {"", " ", "\t"};
    static const char *const quotes[] = {"", "'", "\""};
    const char *space = spaces[c.pick(3)];
    const char *quote = quotes[c.pick(3)];
    Piece target = c.pick(3) == 0 ? Piece{"#g", std::nullopt} : reference(c, "pattern");
    // Blanks around an unquoted address are no part of it.
    if (target.text.startsWith(' ') && !*quote)
        target.harm = std::nullopt;
    const QByteArray name = c.pick(4) == 0 ? "URL" : "url";
    const QByteArray gap = c.pick(8) == 0 ? " " : "";
    return {name + gap + "(" + space + quote + target.text + quote + space + ")", target.harm};
}

// An attribute other than an href: harmless values, and url(...) that may not be.
Piece attributeValue(Choices &c) {
    switch (c.pick(6)) {
    case 0: return {"#00ff00", std::nullopt};
    case 1: return {"rotate(45) translate(1, 2)", std::nullopt};
    case 2: return {"10", std::nullopt};
    case 3: return {"a & b < c > \"d\" 'e'", std::nullopt};
    default: return url(c);
    }
}

// A style sheet (a style element's text or a style attribute): url(...), imports, escapes.
Piece styleSheet(Choices &c) {
    switch (c.pick(7)) {
    case 0: return {"rect { fill: #0f0 }", std::nullopt};
    case 1: return {"rect { fill: green; stroke-width: 2 }", std::nullopt};
    case 2: return {"@import 'other.css';", Verdict::outsideReference};
    case 3: return {"@IMPORT url(#g);", Verdict::outsideReference};
    case 4: return {"rect { fill: \\75 rl(#g) }", Verdict::outsideReference};
    default: {
        const Piece inner = url(c);
        return {"rect { fill: " + inner.text + " }", inner.harm};
    }
    }
}

// Writes text as XML character data or an attribute value: what must be escaped is, and now
// and then a character that need not be is written as a character reference.
QByteArray escaped(const QByteArray &text, Choices &c) {
    QByteArray out;
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if ((ch == '/' || ch == '#' || ch == ':' || ch == 'u') && c.pick(6) == 0)
                out += "&#x" + QByteArray::number(int(ch), 16) + ';';
            else
                out += ch;
        }
    }
    return out;
}

struct Document {
    QByteArray text;
    std::set<Verdict> harms;
    int elements = 0;
    int deepest = 0;

    void harm(const std::optional<Verdict> &verdict) {
        if (verdict)
            harms.insert(*verdict);
    }
};

const QByteArray kElements[] = {"g", "rect", "image", "feImage", "use", "pattern", "a", "script",
                                "text", "defs", "linearGradient", "filter", "circle", "style"};

void element(Document &doc, Choices &c, int depth);

void children(Document &doc, Choices &c, int depth) {
    const int count = c.pick(4);
    for (int i = 0; i < count && c.more(); ++i)
        element(doc, c, depth + 1);
}

void element(Document &doc, Choices &c, int depth) {
    const QByteArray name = kElements[c.pick(int(std::size(kElements)))];
    const QByteArray prefix = c.pick(10) == 0 ? "svg:" : "";
    ++doc.elements;
    doc.deepest = std::max(doc.deepest, depth);
    QByteArray tag = "<" + prefix + name;
    const int attributes = c.pick(4);
    for (int i = 0; i < attributes; ++i) {
        // Each name once per element.
        switch (c.pick(5)) {
        case 0:
        case 1: {
            static const char *const hrefNames[] = {"xlink:href", "href", "q:href", "HREF"};
            const Piece value = reference(c, name);
            doc.harm(value.harm);
            tag += QByteArray(" ") + hrefNames[c.pick(4)] + "=\"" + escaped(value.text, c) + "\"";
            i = attributes;  // one href per element is enough to judge, and names stay unique
            break;
        }
        case 2: {
            const Piece value = styleSheet(c);
            doc.harm(value.harm);
            tag += " style=\"" + escaped(value.text, c) + "\"";
            i = attributes;
            break;
        }
        default: {
            const Piece value = attributeValue(c);
            doc.harm(value.harm);
            tag += " a" + QByteArray::number(i) + "=\"" + escaped(value.text, c) + "\"";
        }
        }
    }
    if (name == "style") {
        const Piece sheet = styleSheet(c);
        doc.harm(sheet.harm);
        const QByteArray content = c.pick(2) == 0 ? "<![CDATA[" + sheet.text + "]]>" : escaped(sheet.text, c);
        doc.text += tag + ">" + content + "</" + prefix + name + ">";
        return;
    }
    if (name == "text" && c.pick(2) == 0) {
        // Text that merely reads like a reference names nothing.
        doc.text += tag + ">" + escaped("url(/etc/passwd) @import x", c) + "</" + prefix + name + ">";
        return;
    }
    if (depth >= 6 || c.pick(3) == 0) {
        doc.text += tag + "/>";
        return;
    }
    doc.text += tag + ">";
    children(doc, c, depth);
    doc.text += "</" + prefix + name + ">";
}

Document generate(Choices &c) {
    Document doc;
    switch (c.pick(8)) {
    case 0: doc.text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; break;
    case 1: doc.text += "<!-- drawn by hand -->"; break;
    case 2:
        doc.text += "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">";
        doc.harm(Verdict::declarations);
        break;
    case 3:
        doc.text += "<!DOCTYPE svg [<!ENTITY e \"text\">]>";
        doc.harm(Verdict::declarations);
        break;
    case 4:
        doc.text += "<?xml-stylesheet type=\"text/css\" href=\"x.css\"?>";
        doc.harm(Verdict::declarations);
        break;
    default: break;
    }
    doc.text += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                "xmlns:q=\"http://www.w3.org/1999/xlink\" xmlns:svg=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">";
    doc.elements = 1;
    doc.deepest = 1;
    // Near the limits now and then: a run of many elements, a chain of nested groups.
    switch (c.pick(16)) {
    case 0: {
        const int many = svg::maxElements - 3 + c.pick(6);
        doc.text += QByteArray("<g/>").repeated(many);
        doc.elements += many;
        doc.deepest = std::max(doc.deepest, 2);
        break;
    }
    case 1: {
        const int deep = svg::maxDepth - 3 + c.pick(6);
        doc.text += QByteArray("<g>").repeated(deep);
        children(doc, c, deep + 1);
        doc.text += QByteArray("</g>").repeated(deep);
        doc.elements += deep;
        doc.deepest = std::max(doc.deepest, deep + 1);
        break;
    }
    default: break;
    }
    while (c.more())
        element(doc, c, 2);
    doc.text += "</svg>";
    if (doc.elements > svg::maxElements || doc.deepest > svg::maxDepth)
        doc.harm(Verdict::tooLarge);
    return doc;
}

const char *name(Verdict verdict) {
    switch (verdict) {
    case Verdict::selfContained: return "selfContained";
    case Verdict::notXml: return "notXml";
    case Verdict::declarations: return "declarations";
    case Verdict::outsideReference: return "outsideReference";
    case Verdict::tooLarge: return "tooLarge";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        Choices choices(data + 1, size - 1);
        const Document doc = generate(choices);
        const Verdict verdict = svg::inspect(doc.text);
        const QString detail = QStringLiteral("verdict %1 for\n%2").arg(QLatin1String(name(verdict)), QString::fromUtf8(doc.text.left(4000)));
        check(verdict != Verdict::notXml, "a document written by the grammar is well-formed XML", detail);
        check((verdict == Verdict::selfContained) == doc.harms.empty(),
              doc.harms.empty() ? "a document of harmless pieces is taken" : "a document with a harmful piece is refused", detail);
        if (doc.harms.size() == 1)
            check(verdict == *doc.harms.begin(), "a refusal names the harm", detail);
        return 0;
    }
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Verdict verdict = svg::inspect(document);
    check(svg::inspect(document) == verdict, "the same document is judged the same");
    if (verdict != Verdict::selfContained)
        return 0;
    check(!document.startsWith("\x1f\x8b"), "a compressed document is never taken");
    check(svg::inspect("<!DOCTYPE svg>" + document) != Verdict::selfContained, "a document with a DOCTYPE is refused");
    return 0;
}
