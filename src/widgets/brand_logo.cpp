#include "widgets/brand_logo.h"

#include <QImageReader>

namespace quendra {

QImage brandLogo() {
    QImageReader reader(QStringLiteral(":/assets/branding/quendra_core_logo.png"), "png");
    // Read by Qt's own PNG reader: left to detect the format, Qt loads every image format plugin
    // (and their libraries) to ask each one, and they stay loaded for the life of the process.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace quendra
