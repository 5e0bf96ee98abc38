#include "widgets/images.h"

#include "models/svg_references.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace quendra {

QImage decodeImage(const QByteArray &bytes) {
    static constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
    QBuffer buffer;
    buffer.setData(bytes);
    if (bytes.startsWith(QByteArrayView(pngSignature, sizeof pngSignature - 1))) {
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }
    QImageReader reader(&buffer);
    // The format is told by the bytes: an SVG document is drawn only when it needs nothing but
    // itself (a compressed one never is).
    if (reader.format().startsWith("svg") && !svg::isSelfContained(bytes))
        return QImage();
    return reader.read();
}

QImage brandLogo() {
    QFile file(QStringLiteral(":/assets/branding/quendra_core_logo.png"));
    return file.open(QIODevice::ReadOnly) ? decodeImage(file.readAll()) : QImage();
}

}  // namespace quendra
