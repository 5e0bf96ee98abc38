#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace quendra::svg {

// What a look through an SVG document found, before it is handed to the SVG renderer. The
// renderer loads every <image> whose reference is not a data: URI as a file (a Windows share
// too), and the picture of a data: URI by what its bytes are, another SVG document included: an
// icon from the network must draw from its own content only.
enum class Verdict {
    selfContained,      // nothing but the document itself is needed to draw it
    notXml,             // not well-formed XML, a compressed document included
    declarations,       // a DOCTYPE, an entity declaration or reference, a processing instruction
    outsideReference,   // a reference to anything but an element of the document or an inline raster image
    tooLarge,           // more elements, or elements nested more deeply, than an icon needs
};

inline constexpr int maxElements = 10000;
inline constexpr int maxDepth = 64;

// Reads the whole document with a streaming XML reader, as the renderer reads it.
Verdict inspect(QByteArrayView document);

inline bool isSelfContained(QByteArrayView document) { return inspect(document) == Verdict::selfContained; }

// Whether a reference may stand in an SVG icon: "#id" (except on `image` and `feImage`, whose
// reference the renderer opens as a file name), or a base64 data: URI of an image type whose
// bytes are a PNG, JPEG, GIF, BMP or WebP picture. `element` is the element's local name.
bool isInnerReference(QStringView reference, QStringView element);

}  // namespace quendra::svg
