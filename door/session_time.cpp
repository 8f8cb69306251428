#include "door/session_time.h"

#include <cstdint>
#include <limits>

#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/host_records.h"
#include "door/output.h"
#include "door/status_line.h"
#include "platform/clock.h"

namespace {

// Sums of seconds stay inside 32 bits: the sysop's time keys have no bound,
// and a wrapped sum would hand a caller with no time left a day's worth.
int32_t ClampSeconds(int64_t seconds) {
  if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(seconds);
}

}  // namespace

uint32_t TicksSince(uint32_t stamp) {
  uint32_t now = platform::BiosTicks() % platform::TicksPerDay;
  stamp %= platform::TicksPerDay;
  return now >= stamp ? now - stamp : now + platform::TicksPerDay - stamp;
}

int32_t ElapsedSeconds(uint32_t stamp) {
  return static_cast<int32_t>(static_cast<double>(TicksSince(stamp)) / TicksPerSecond);
}

int32_t TimeLeft() {
  return ClampSeconds(static_cast<int64_t>(DoorInfo.Int32(DoorInfoField::secondsLeft)) -
                      ElapsedSeconds(SessionStartTick));
}

int32_t IdleLeft() { return IdleLimitSeconds - ElapsedSeconds(LastActivityTick); }

int32_t RefreshLeft() { return 1 - ElapsedSeconds(StatusRefreshTick); }

void AdjustTime(int16_t seconds) {
  int64_t sum = static_cast<int64_t>(DoorInfo.Int32(DoorInfoField::secondsLeft)) + seconds;
  DoorInfo.SetInt32(DoorInfoField::secondsLeft, ClampSeconds(sum));
  if (DoorInfo.Flag(DoorInfoField::statusLineOn)) DrawStatus(StatusTimeAndMemory);
}

void CheckSessionTime() {
  if (TimeLeft() <= 0) EndSession(platform::SessionEnd::TimeLimit);
  if (TimeLeft() <= TimeWarningSeconds && !TimeWarningGiven) {
    TimeWarningGiven = true;
    WriteCoded("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (TimeLeft() > TimeWarningSeconds && TimeWarningGiven) TimeWarningGiven = false;
  if (IdleLeft() <= 0) EndSession(platform::SessionEnd::Inactivity);
  if (RefreshLeft() <= 0) {
    if (DoorInfo.Flag(DoorInfoField::statusLineOn)) DrawStatus(StatusTimeAndMemory);
    StatusRefreshTick = platform::BiosTicks();
  }
}
