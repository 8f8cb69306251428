#pragma once
// The caller's time limit, the warning, the inactivity limit and the
// once-a-second status refresh.

#include <cstdint>

constexpr double TicksPerSecond = 18.2;
constexpr int32_t TimeWarningSeconds = 120;
constexpr int32_t IdleLimitSeconds = 300;
constexpr int32_t TimeStepSeconds = 300;

// BIOS ticks since the stamp, carried across midnight: the count restarts
// from 0 each day, so a stamp above the present count was taken the day
// before. Right for any interval under a day.
uint32_t TicksSince(uint32_t stamp);

int32_t ElapsedSeconds(uint32_t stamp);
int32_t TimeLeft();
int32_t IdleLeft();
int32_t RefreshLeft();
void AdjustTime(int16_t seconds);
// The checks PollKey makes at the end of every call.
void CheckSessionTime();
