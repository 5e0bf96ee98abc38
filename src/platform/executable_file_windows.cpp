#include "platform/executable_file.h"

namespace quendra::platform {

// Windows runs a file by its extension; there is no permission to give.
void makeExecutable(const QString &) {}

}  // namespace quendra::platform
