#include "platform/process_memory.h"

namespace quendra::platform {

// The process heap returns freed pages by itself.
void setUpAllocator() {}

void returnFreedMemory() {}

}  // namespace quendra::platform
