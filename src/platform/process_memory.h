#pragma once

namespace quendra::platform {

// Sets up the memory allocator for a program whose few threads (X events, D-Bus, HTTP) allocate
// little: their allocations share the GUI thread's heap instead of a heap each. Called first
// thing in main().
void setUpAllocator();

// Hands memory the program has freed back to the system, as after a screen has gone.
void returnFreedMemory();

}  // namespace quendra::platform
