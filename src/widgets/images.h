#pragma once

#include <QByteArray>
#include <QImage>

namespace quendra {

// A picture from the bytes of an image file; a null image when they are none Qt can read.
// PNG, the common case, is read by Qt's own reader: left to detect a format, Qt loads every
// image format plugin (and their libraries) to ask each one, and they stay loaded for the life
// of the process. An SVG document is read only when it refers to nothing outside itself.
QImage decodeImage(const QByteArray &bytes);

// The Quendra Core logo from the program's resources, at its full size.
QImage brandLogo();

}  // namespace quendra
