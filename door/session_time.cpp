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

// Ticks from the stamp to the count now, carried across midnight.
uint32_t TicksBetween(uint32_t stamp, uint32_t now) {
  now %= platform::TicksPerDay;
  stamp %= platform::TicksPerDay;
  return now >= stamp ? now - stamp : now + platform::TicksPerDay - stamp;
}

// The tick count as the checks last read it.
uint32_t LastTickRead = 0;

int32_t SecondsOfTicks(uint32_t ticks) { return static_cast<int32_t>(static_cast<double>(ticks) / TicksPerSecond); }

// Deadlines are named up to half a day ahead; one further off is named again
// as the door goes on waiting.
constexpr uint32_t FarthestDeadlineTicks = platform::TicksPerDay / 2;
constexpr uint32_t NeverTicks = 0xFFFFFFFF;

// The fewest ticks that ElapsedSeconds counts as seconds, by its own
// division (19 for 1, 1092 for 60); NeverTicks when no count within a day
// reaches them.
uint32_t TicksToReach(int64_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds > SecondsOfTicks(platform::TicksPerDay - 1)) return NeverTicks;
  uint32_t ticks = static_cast<uint32_t>(static_cast<double>(seconds) * TicksPerSecond);
  if (ticks > platform::TicksPerDay - 1) ticks = platform::TicksPerDay - 1;
  while (ticks > 0 && SecondsOfTicks(ticks - 1) >= seconds) --ticks;
  while (SecondsOfTicks(ticks) < seconds) ++ticks;
  return ticks;
}

// Ticks from now until ElapsedSeconds of the stamp reaches seconds: 0 when
// it has, NeverTicks when it does not within the day.
uint32_t TicksUntilElapsed(uint32_t stamp, uint32_t now, int64_t seconds) {
  uint32_t needed = TicksToReach(seconds);
  if (needed == NeverTicks) return NeverTicks;
  uint32_t since = TicksBetween(stamp, now);
  return needed > since ? needed - since : 0;
}

// The refresh falls due a second after the last (19 ticks), at the first
// poll from then: the ticks from now to the next one due.
uint32_t TicksUntilRefresh(uint32_t now) {
  const uint32_t step = TicksToReach(1);
  const uint32_t sinceRefresh = TicksBetween(StatusRefreshTick, now);
  return sinceRefresh < step ? step - sinceRefresh : 1;
}

// Ticks from now to the first refresh that would change the panel's cells,
// or none (0). A door that sleeps between refreshes wakes at one of the
// ticks it would have refreshed at, so the refreshes keep their rhythm.
uint32_t TicksUntilPanelChanges(uint32_t now, uint32_t before) {
  if (!DoorInfo.Flag(DoorInfoField::statusLineOn)) return 0;
  const uint32_t step = TicksToReach(1);
  const uint32_t first = TicksUntilRefresh(now);
  if (first >= before) return 0;
  const int64_t secondsLeft = DoorInfo.Int32(DoorInfoField::secondsLeft);
  const int32_t shown = ClampSeconds(secondsLeft - SecondsOfTicks(TicksBetween(SessionStartTick, now) + first));
  if (RefreshChangesPanel(shown)) return first;
  // Until the time changes the panel is drawn as it stands; its field shows
  // whole minutes, and the next is shown when the time left falls below them.
  if (DoorInfo.String(DoorInfoField::userName).Empty() || shown < 60) return 0;
  const uint32_t changeAhead =
      TicksUntilElapsed(SessionStartTick, now, secondsLeft - (static_cast<int64_t>(shown) / 60 * 60 - 1));
  if (changeAhead == NeverTicks) return 0;
  if (changeAhead <= first) return first;
  const uint64_t ahead = first + static_cast<uint64_t>((changeAhead - first + step - 1) / step) * step;
  return ahead < before ? static_cast<uint32_t>(ahead) : 0;
}

// A check that falls between two refreshes makes the refresh at its own
// tick, the stamp being old, and the refreshes after it would keep that
// rhythm: the door wakes at the last refresh before it too.
uint32_t TicksUntilRefreshBefore(uint32_t now, uint32_t check) {
  if (!DoorInfo.Flag(DoorInfoField::statusLineOn)) return 0;
  const uint32_t step = TicksToReach(1);
  const uint32_t first = TicksUntilRefresh(now);
  if (check == 0 || check == NeverTicks || first >= check) return 0;
  return first + (check - 1 - first) / step * step;
}

// Each check above next decides otherwise at the earliest of these, counted
// from the tick they last read; the machine need not wake the door for the
// ticks before.
void NameNextDeadline() {
  const uint32_t now = LastTickRead;
  const int64_t secondsLeft = DoorInfo.Int32(DoorInfoField::secondsLeft);
  uint32_t ahead = FarthestDeadlineTicks;
  auto consider = [&](uint32_t ticks) {
    if (ticks != 0 && ticks < ahead) ahead = ticks;
  };
  consider(TicksUntilElapsed(SessionStartTick, now, secondsLeft));
  if (!TimeWarningGiven) {
    const uint32_t warning = TicksUntilElapsed(SessionStartTick, now, secondsLeft - TimeWarningSeconds);
    consider(warning);
    consider(TicksUntilRefreshBefore(now, warning));
  }
  consider(TicksUntilElapsed(LastActivityTick, now, IdleLimitSeconds));
  consider(TicksUntilPanelChanges(now, ahead));
  platform::NothingBeforeTick((now + ahead) % platform::TicksPerDay);
}

}  // namespace

uint32_t TicksSince(uint32_t stamp) {
  LastTickRead = platform::BiosTicks();
  return TicksBetween(stamp, LastTickRead);
}

int32_t ElapsedSeconds(uint32_t stamp) { return SecondsOfTicks(TicksSince(stamp)); }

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
  NameNextDeadline();
}
