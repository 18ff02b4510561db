#pragma once
// Time for timeouts and durations.

#include <cstdint>

namespace platform {

// Milliseconds of a steady clock, wrapping at 2^32 like a 32-bit tick count.
uint32_t TickCount();

// Blocks the calling thread for `ms` milliseconds.
void SleepMs(uint32_t ms);

}  // namespace platform
