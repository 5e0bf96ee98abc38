#include "platform/restart_registration.h"

namespace quendra::platform {

void registerForRestartAfterUpdate() {}

}  // namespace quendra::platform
