#include "platform/clock.h"

#include "platform/machine.h"

namespace platform {

namespace {
uint32_t LastTicks = 0xFFFFFFFF;
}  // namespace

uint32_t BiosTicks() {
  ServiceDevices();
  uint32_t ticks = TickAtMs(CurrentMachine().NowMs());
  if (ticks == LastTicks)
    NoteQuietCall();
  else
    NoteTick();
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
