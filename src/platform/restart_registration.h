#pragma once

namespace quendra::platform {

// Asks the system to start the hub again when an installer closes it to replace its files (the
// Windows Restart Manager, which Inno Setup's /RESTARTAPPLICATIONS uses). Nothing elsewhere.
void registerForRestartAfterUpdate();

}  // namespace quendra::platform
