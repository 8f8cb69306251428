#include "platform/clock.h"

#include "platform/machine.h"

namespace platform {

namespace {
constexpr uint64_t MsPerDay = 86400000;
uint32_t LastTicks = 0xFFFFFFFF;
}  // namespace

uint32_t BiosTicks() {
  ServiceDevices();
  uint64_t ms = CurrentMachine().NowMs() % MsPerDay;
  uint32_t ticks = static_cast<uint32_t>(ms * TicksPerDay / MsPerDay);
  if (ticks == LastTicks)
    NoteQuietCall();
  else
    NoteActivity();
  LastTicks = ticks;
  return ticks;
}

void DelayMs(unsigned delayMs) {
  NoteActivity();
  ServiceDevices();
  CurrentMachine().DelayMs(delayMs);
  ServiceDevices();
}

}  // namespace platform
