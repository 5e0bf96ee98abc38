#include "platform/app_identity.h"

namespace quendra::platform {

void identifyProcess() {}

}  // namespace quendra::platform
