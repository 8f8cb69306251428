#pragma once
// The BIOS tick counter and the millisecond delay.

#include <cstdint>

namespace platform {

// Ticks of the PC timer in a day; the count restarts from 0 at midnight.
constexpr uint32_t TicksPerDay = 1573040;
constexpr uint64_t MsPerDay = 86400000;

// The one conversion between a machine's milliseconds since midnight (a
// continuous count, as Machine::NowMs gives) and the tick count.
// The tick count at that time: the day's ticks, restarting at each midnight.
constexpr uint32_t TickAtMs(uint64_t ms) { return static_cast<uint32_t>(ms % MsPerDay * TicksPerDay / MsPerDay); }
// The first millisecond of the day at which the count reads tick (0 to
// TicksPerDay, the last being the next midnight).
constexpr uint64_t TickStartMs(uint32_t tick) {
  return (static_cast<uint64_t>(tick) * MsPerDay + TicksPerDay - 1) / TicksPerDay;
}
// The first millisecond at which the next tick after ms has begun: where an
// idle wait ends when nothing comes sooner. Always later than ms.
constexpr uint64_t NextTickMs(uint64_t ms) { return ms / MsPerDay * MsPerDay + TickStartMs(TickAtMs(ms) + 1); }

// The tick count at 0040:006C: ticks since local midnight, about 18.2 a second.
uint32_t BiosTicks();

// The door's time checks: nothing they decide changes before the tick count
// reads tick (0 to TicksPerDay - 1, taken to lie within the next half day;
// one below the present count lies after the next midnight, and the present
// count or one further off names nothing). While the door then only waits,
// the machine sleeps until that tick rather than waking at each one. It
// holds until the door finds anything new, so each pass of a waiting loop
// names it again; the earliest of several named in one pass holds.
void NothingBeforeTick(uint32_t tick);

// Waits that many milliseconds.
void DelayMs(unsigned delayMs);

}  // namespace platform
