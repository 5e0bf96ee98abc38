#pragma once

#include <QImage>

namespace quendra {

// The Quendra Core logo from the program's resources, at its full size.
QImage brandLogo();

}  // namespace quendra
