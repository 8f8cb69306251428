#pragma once
// The BIOS tick counter and the millisecond delay.

#include <cstdint>

namespace platform {

// Ticks of the PC timer in a day; the count restarts from 0 at midnight.
constexpr uint32_t TicksPerDay = 1573040;

// The tick count at 0040:006C: ticks since local midnight, about 18.2 a second.
uint32_t BiosTicks();

// Waits that many milliseconds.
void DelayMs(unsigned delayMs);

}  // namespace platform
