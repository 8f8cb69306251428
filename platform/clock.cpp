#include "platform/clock.h"

#include "platform/machine.h"
#include "platform/waiting.h"

namespace platform {

namespace {
uint32_t LastTicks = 0xFFFFFFFF;
}  // namespace

uint32_t BiosTicks() {
  ServiceDevices();
  uint32_t ticks = TickAtMs(CurrentMachine().NowMs());
  if (ticks == LastTicks && ReportNothing()) ticks = TickAtMs(CurrentMachine().NowMs());
  // A new tick is news: the door looks at it before it waits again.
  if (ticks != LastTicks) ReportNews();
  LastTicks = ticks;
  return ticks;
}

void DelayMs(unsigned delayMs) {
  ReportNews();
  ServiceDevices();
  CurrentMachine().DelayMs(delayMs);
  ServiceDevices();
}

}  // namespace platform
