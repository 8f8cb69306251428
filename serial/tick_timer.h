#pragma once
// Time limits in BIOS ticks.

#include <cstdint>

struct EventTimer {
  uint32_t startTick = 0;
  uint32_t limitTicks = 0;
};

void TimerStartup();
void SetEventTimer(EventTimer& timer, uint32_t limitTicks);
bool EventTimerExpired(const EventTimer& timer);
