#include "platform/restart_registration.h"

#include <windows.h>

namespace quendra::platform {

void registerForRestartAfterUpdate() {
    // Only the update's closing: a crash, a hang or a reboot does not start the hub again.
    RegisterApplicationRestart(L"", RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
}

}  // namespace quendra::platform
