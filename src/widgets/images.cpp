#include "widgets/images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace quendra {

QImage decodeImage(const QByteArray &bytes) {
    static constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArrayView(pngSignature, sizeof pngSignature - 1)))
        return QImage::fromData(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage brandLogo() {
    QFile file(QStringLiteral(":/assets/branding/quendra_core_logo.png"));
    return file.open(QIODevice::ReadOnly) ? decodeImage(file.readAll()) : QImage();
}

}  // namespace quendra
