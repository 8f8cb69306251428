#include "serial/tick_timer.h"

#include "platform/clock.h"

static_assert(TicksPerDay == static_cast<int32_t>(platform::TicksPerDay));

namespace {

using TickCounter = uint32_t (*)();

// The BIOS clock is bound from the start so that a timer set before
// TimerStartup still reads a real counter.
TickCounter TickCount = platform::BiosTicks;

// One read of the whole 32-bit counter.
int32_t Now() { return static_cast<int32_t>(TickCount()); }

}  // namespace

void TimerStartup() { TickCount = platform::BiosTicks; }

void SetEventTimer(EventTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  int32_t now = Now();
  timer.start = now;
  timer.expiry = now + ticks;
}

bool EventTimerExpired(EventTimer timer) {
  int32_t now = Now();
  if (now > timer.expiry) return true;
  if (now < timer.start) {
    if (now + TicksPerDay > timer.expiry) return true;  // midnight has passed
  }
  // Until the tick after the expiry the answer stays the same: a wait on the
  // timer need not wake before it.
  if (TickCount == platform::BiosTicks)
    platform::NothingBeforeTick(static_cast<uint32_t>((static_cast<int64_t>(timer.expiry) + 1) % TicksPerDay));
  return false;
}
