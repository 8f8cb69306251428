// The door waits without waking at every tick: it sleeps until its next
// deadline, and everything it does still happens at the tick it would have
// happened at had it polled at every one.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/line_input.h"
#include "door/session_time.h"
#include "platform/clock.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"
#include "support/sim_door.h"

using platform::TickAtMs;
using platform::sim::IdleWakesMs;
using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;

namespace {

uint32_t NowTick() { return TickAtMs(NowMs()); }

// The first tick from `from` on at which the door's reckoning (whole seconds
// of ticks over 18.2) counts `seconds` since the stamp: where a check polled
// at every tick first decides. Counted tick by tick, apart from the door's
// own arithmetic.
uint32_t FirstTickCounting(uint32_t stamp, int32_t seconds, uint32_t from) {
  uint32_t tick = from;
  while (static_cast<int32_t>(static_cast<double>(tick - stamp) / TicksPerSecond) < seconds) ++tick;
  return tick;
}

std::string TimeField() { return platform::sim::ScreenRowText(1).substr(42, 17); }

// What a door polled at every tick shows: its refreshes fall a second (19
// ticks) apart from the start-up stamp, and each shows the minutes left then.
struct PanelChange {
  uint32_t tick;
  int32_t minutes;
};
std::vector<PanelChange> PanelChangesPolledEveryTick(uint32_t refreshStamp, uint32_t sessionStart,
                                                     int32_t secondsLeft, uint32_t untilTick) {
  std::vector<PanelChange> changes;
  int32_t shown = secondsLeft / 60;
  for (uint32_t tick = refreshStamp;;) {
    tick = FirstTickCounting(tick, 1, tick + 1);
    if (tick >= untilTick) break;
    int32_t left = secondsLeft - static_cast<int32_t>(static_cast<double>(tick - sessionStart) / TicksPerSecond);
    if (left / 60 != shown) changes.push_back({tick, shown = left / 60});
  }
  return changes;
}

class SleepTest : public ::testing::Test {
 protected:
  SimBbs bbs;
  platform::sim::ScriptedLine line;

  void SetUp() override { bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3); }

  void Start(int32_t secondsLeft, bool panelShown = true, bool remote = false) {
    bbs.info.SetInt32(DoorInfoField::secondsLeft, secondsLeft);
    bbs.info.SetFlag(DoorInfoField::statusLineOn, panelShown);
    platform::sim::SimOptions options;
    if (remote) {
      bbs.info.SetFlag(DoorInfoField::localSession, false);
      platform::UartWiring com1 = platform::StandardUartWiring(1);
      com1.line = &line;
      options.uarts.push_back(com1);
    }
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
  }

  // The wakes since the start of the test's polling.
  size_t WakesFrom(size_t first) const { return IdleWakesMs().size() - first; }
};

// What a door at the prompt did, tick by tick, as its polls returned.
struct Watched {
  std::vector<PanelChange> panel;
  uint32_t warningTick = 0;
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  uint32_t endTick = 0;
  int exitCode = -1;
};

Watched PollAndWatch() {
  Watched seen;
  std::string field = TimeField();
  seen.exitCode = RunUntilHalt([&] {
    for (;;) {
      uint8_t key = PollKey();
      if (key != 0) seen.keys.push_back({NowTick(), key});
      if (TimeWarningGiven && seen.warningTick == 0) seen.warningTick = NowTick();
      if (TimeField() != field) {
        field = TimeField();
        seen.panel.push_back({NowTick(), std::stoi(field.substr(6))});
      }
    }
  });
  seen.endTick = NowTick();
  return seen;
}

TEST_F(SleepTest, EachCheckStillHappensAtItsTick) {
  // 290 s: the minutes shown change four times, the warning comes at 170 s
  // and the time limit ends the session before the inactivity limit would.
  Start(290);
  const uint32_t start = SessionStartTick, refresh = StatusRefreshTick;
  const size_t wakesBefore = IdleWakesMs().size();
  Watched seen = PollAndWatch();
  ASSERT_EQ(seen.exitCode, 0);
  EXPECT_EQ(seen.warningTick, FirstTickCounting(start, 290 - 120, start));
  EXPECT_EQ(seen.endTick, FirstTickCounting(start, 290, start));
  std::vector<PanelChange> expected = PanelChangesPolledEveryTick(refresh, start, 290, seen.endTick);
  ASSERT_EQ(seen.panel.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen.panel[i].tick, expected[i].tick) << "change " << i;
    EXPECT_EQ(seen.panel[i].minutes, expected[i].minutes) << "change " << i;
  }
  // A wake for each change, one at the refresh before the warning (which
  // keeps the refreshes' rhythm), the warning, and the end.
  EXPECT_EQ(WakesFrom(wakesBefore), expected.size() + 3);
}

TEST_F(SleepTest, TheInactivityLimitEndsAtItsTickAndAKeyMovesIt) {
  struct Case {
    const char* name;
    int keyAtSeconds;  // 0: none
  } cases[] = {{"no key", 0}, {"a key at 100 s", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(3600, false);
    const uint64_t startMs = NowMs();
    if (c.keyAtSeconds != 0) ScheduleKey(startMs + c.keyAtSeconds * 1000, 'k');
    const size_t wakesBefore = IdleWakesMs().size();
    Watched seen = PollAndWatch();
    ASSERT_EQ(seen.exitCode, 0);
    uint32_t activity = c.keyAtSeconds != 0 ? TickAtMs(startMs + c.keyAtSeconds * 1000) : TickAtMs(startMs);
    EXPECT_EQ(seen.endTick, FirstTickCounting(activity, IdleLimitSeconds, activity));
    // Panel hidden: the key, and the end.
    EXPECT_EQ(WakesFrom(wakesBefore), c.keyAtSeconds != 0 ? 2u : 1u);
  }
}

TEST_F(SleepTest, TheSysopsTimeKeysMoveTheDeadlines) {
  struct Case {
    const char* name;
    uint8_t scan;
    int32_t secondsLeftAfter;  // as the limits reckon from the start
  } cases[] = {{"PgUp", ScanPgUp, 200 + TimeStepSeconds}, {"PgDn", ScanPgDn, 250 - TimeStepSeconds + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t secondsLeft = c.scan == ScanPgUp ? 200 : 250 + 200;
    Start(secondsLeft, false);
    const uint32_t start = SessionStartTick;
    const uint64_t keyMs = NowMs() + 30 * 1000;
    ScheduleExtendedKey(keyMs, c.scan);
    ScheduleKey(keyMs + 60 * 1000, 'k');  // keeps the inactivity limit off
    ScheduleKey(keyMs + 240 * 1000, 'k');
    Watched seen = PollAndWatch();
    ASSERT_EQ(seen.exitCode, 0);
    const uint32_t warning = FirstTickCounting(start, c.secondsLeftAfter - TimeWarningSeconds, start);
    if (c.scan == ScanPgUp)
      EXPECT_EQ(seen.warningTick, warning);  // was due at 80 s, before the key
    else
      EXPECT_EQ(seen.warningTick, TickAtMs(keyMs));  // 330 s left become 30: at once
    EXPECT_EQ(seen.endTick, FirstTickCounting(start, c.secondsLeftAfter, start));
  }
}

TEST_F(SleepTest, AKeyOrACallersByteEndsTheSleepAtOnce) {
  struct Case {
    const char* name;
    bool caller;
  } cases[] = {{"a local key", false}, {"a caller's byte", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(3600, true, c.caller);
    // Between two of the panel's minutes, far from any deadline.
    const uint64_t atMs = NowMs() + 20 * 1000 + 7;
    if (c.caller)
      line.SendAt(atMs, "x");
    else
      ScheduleKey(atMs, 'x');
    uint8_t key = 0;
    uint64_t readMs = 0;
    ASSERT_EQ(RunUntilHalt([&] {
                while ((key = PollKey()) == 0) {
                }
                readMs = NowMs();
              }),
              -1);
    EXPECT_EQ(key, 'x');
    // A caller's byte takes its frame on the line (38400 baud: 260 us).
    EXPECT_LE(readMs, atMs + 1);
    EXPECT_GE(readMs, atMs);
  }
}

TEST_F(SleepTest, TenMinutesAtThePromptWakeOnlyAtTheDeadlines) {
  struct Case {
    bool panelShown;
    size_t wakes;
  } cases[] = {
      // Ten minutes shown as they change, the warning and the refresh before
      // it, the two keys, the end.
      {true, 10 + 2 + 2 + 1},
      // The warning, the two keys, the end.
      {false, 1 + 2 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panelShown ? "panel shown" : "panel hidden");
    Start(600, c.panelShown);
    const uint64_t startMs = NowMs();
    const uint32_t start = SessionStartTick;
    ScheduleKey(startMs + 250 * 1000, 'a');
    ScheduleKey(startMs + 500 * 1000, 'b');
    const size_t wakesBefore = IdleWakesMs().size();
    ASSERT_EQ(RunUntilHalt([] { ReadLine(55); }), 0);  // the time limit ends it
    EXPECT_EQ(platform::sim::KeysScheduled() + platform::sim::KeysWaiting(), 0u);
    EXPECT_EQ(NowTick(), FirstTickCounting(start, 600, start));
    EXPECT_EQ(WakesFrom(wakesBefore), c.wakes);
  }
}

TEST_F(SleepTest, ADrainEndsAtItsLimitWithoutWakingAtEachTick) {
  Start(3600, false, true);
  line.StopReadingAt(NowMs(), NowMs() + 3600 * 1000);
  for (int i = 0; i < 40; ++i) PortDriver.QueueByte(SessionPort, 'x');
  const size_t wakesBefore = IdleWakesMs().size();
  uint32_t start = NowTick();
  ASSERT_EQ(RunUntilHalt([] { DrainOutput(SessionPort, 100); }), -1);
  EXPECT_EQ(AsyncStatus % ReportedBias, StatusTimedOut);
  EXPECT_EQ(NowTick() - start, 101u);
  EXPECT_LE(WakesFrom(wakesBefore), 3u);
}

TEST_F(SleepTest, ACallersEscapeWaitsForItsSequenceWithoutWakingAtEachTick) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t gapMs;
    bool up;  // the sequence names the up key
  } cases[] = {
      {"a lone ESC", "\x1b", 0, false},
      {"ESC [ A, each byte 300 ms after the last", "\x1b[A", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(3600, false, true);
    CursorKeys = {};
    // Well inside a tick, so that the ESC's frame ends in the tick it began in.
    const uint64_t atMs = platform::NextTickMs(NowMs() + 20 * 1000) + 5;
    line.SendAt(atMs, c.bytes, c.gapMs);
    const size_t wakesBefore = IdleWakesMs().size();
    ASSERT_EQ(RunUntilHalt([&] {
                while (PollKey() != 27) {
                }
              }),
              -1);
    const uint32_t escTick = TickAtMs(atMs);
    EXPECT_EQ(CursorKeys.up, c.up);
    if (c.up) {
      // Read as the last byte arrives (its frame on the line at 38400: 260 us).
      EXPECT_LE(NowMs(), atMs + 2 * c.gapMs + 1);
      EXPECT_GE(NowMs(), atMs + 2 * c.gapMs);
    } else {
      // Given up at the tick a wait polled at every tick gives up at.
      EXPECT_EQ(NowTick(), escTick + 10);
    }
    EXPECT_LE(WakesFrom(wakesBefore), 5u);
  }
}

}  // namespace
