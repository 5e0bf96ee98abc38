#pragma once

#include <QString>

namespace quendra::platform {

// Gives a downloaded program the permission to run where the file system asks for one.
// A failure is left for the start of the program to report.
void makeExecutable(const QString &path);

}  // namespace quendra::platform
