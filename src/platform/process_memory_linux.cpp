#include "platform/process_memory.h"

#include <malloc.h>

namespace quendra::platform {

void setUpAllocator() { mallopt(M_ARENA_MAX, 1); }

void returnFreedMemory() { malloc_trim(0); }

}  // namespace quendra::platform
