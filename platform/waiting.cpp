#include "platform/waiting.h"

#include "platform/clock.h"

namespace platform {

namespace waiting_state {
unsigned NothingCalls = 0;
bool DeadlineOffered = false;
uint64_t LineNews = 0;
}  // namespace waiting_state

namespace {
using waiting_state::DeadlineOffered;
using waiting_state::NothingCalls;
uint64_t DeadlineMs = 0;  // the machine's milliseconds, while DeadlineOffered

// The machine sleeps until untilMs or sooner, and the devices catch up.
void Sleep(uint64_t untilMs) {
  NothingCalls = 0;
  DeadlineOffered = false;
  CurrentMachine().Idle(untilMs);
  ServiceDevices();
}

}  // namespace

void NothingBeforeTick(uint32_t tick) {
  Machine& machine = CurrentMachine();
  const uint64_t nowMs = machine.NowMs();
  const uint32_t nowTick = TickAtMs(nowMs);
  const uint32_t ahead = (tick % TicksPerDay + TicksPerDay - nowTick) % TicksPerDay;
  if (ahead == 0 || ahead > TicksPerDay / 2) return;
  const uint64_t ms = nowMs / MsPerDay * MsPerDay + TickStartMs(nowTick + ahead);
  if (!DeadlineOffered || ms < DeadlineMs) DeadlineMs = ms;
  DeadlineOffered = true;
  if (NothingCalls >= NothingCallsBeforeSleep) Sleep(DeadlineMs);
}

// Without a deadline standing (or with one gone stale), to the next tick.
void SleepUntilDue() { Sleep(NextTickMs(CurrentMachine().NowMs())); }

void ResetWaiting() {
  NothingCalls = 0;
  DeadlineOffered = false;
}

}  // namespace platform
