#pragma once
// Time limits in ticks of the BIOS clock, which restarts at 0 at midnight.

#include <cstdint>

constexpr int32_t TicksPerDay = 1573040;

// When a wait began and the tick at which it ends. expiry may pass
// TicksPerDay when the wait runs over midnight.
struct EventTimer {
  int32_t start = 0;
  int32_t expiry = 0;
};

// Binds the tick counter the timers read.
void TimerStartup();
// Lengths above one day are cut to one day; 0 and negative lengths are kept.
void SetEventTimer(EventTimer& timer, int32_t ticks);
bool EventTimerExpired(EventTimer timer);
