/*
 * Checks event timers against a simulated BIOS clock that each test starts at a chosen tick.
 * StartAtTick must run before a timer is set, since it starts the machine and binds the counter;
 * MoveToTick then jumps to a later tick, on the next day if asked. The cases cover the tick after
 * expiry, lengths that are cut, and midnight.
 */
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sim/sim_machine.h"

namespace {

// The first millisecond of a tick of the day that starts at dayMs.
uint64_t MsOfTick(int64_t tick, uint64_t dayMs = 0) {
  return dayMs + platform::TickStartMs(static_cast<uint32_t>(tick));
}

class TickTimerTest : public ::testing::Test {
 protected:
  void StartAtTick(int64_t tick) {
    platform::sim::SimOptions options;
    options.startMs = MsOfTick(tick);
    platform::sim::StartSimMachine(options);
    TimerStartup();
    ASSERT_EQ(platform::BiosTicks(), static_cast<uint32_t>(tick));
  }
  // Moves the clock to a tick, of the next day when tomorrow is set.
  void MoveToTick(int64_t tick, bool tomorrow = false) {
    uint64_t target = MsOfTick(tick, tomorrow ? platform::MsPerDay : 0);
    // The clock is only moved forward here, so a tick with a lower number needs tomorrow.
    ASSERT_GE(target, platform::sim::NowMs());
    platform::sim::AdvanceMs(target - platform::sim::NowMs());
    ASSERT_EQ(platform::BiosTicks(), static_cast<uint32_t>(tick));
  }
};

TEST_F(TickTimerTest, ZeroLengthExpiresAtTheNextTickNotAtOnce) {
  StartAtTick(1000);
  EventTimer timer;
  SetEventTimer(timer, 0);
  EXPECT_EQ(timer.start, 1000);
  EXPECT_EQ(timer.expiry, 1000);
  // The test is now > expiry, so tick 1000 is still inside the wait and 1001 is the first one
  // outside.
  EXPECT_FALSE(EventTimerExpired(timer));
  MoveToTick(1001);
  EXPECT_TRUE(EventTimerExpired(timer));
}

TEST_F(TickTimerTest, NegativeLengthExpiresAtOnce) {
  StartAtTick(1000);
  EventTimer timer;
  SetEventTimer(timer, -5);
  EXPECT_EQ(timer.expiry, 995);
  EXPECT_TRUE(EventTimerExpired(timer));
}

TEST_F(TickTimerTest, LengthIsCutToOneDay) {
  StartAtTick(500);
  struct Case {
    int32_t ticks;
    int32_t length;
  } cases[] = {{TicksPerDay - 1, TicksPerDay - 1}, {TicksPerDay, TicksPerDay}, {TicksPerDay + 1, TicksPerDay},
               {0x7FFFFFFF - 1000, TicksPerDay}};
  // From tick 500 a full day ends at 1573540; expiry is kept as that sum and not wrapped at
  // midnight.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EventTimer timer;
    SetEventTimer(timer, c.ticks);
    EXPECT_EQ(timer.start, 500);
    EXPECT_EQ(timer.expiry - timer.start, c.length);
  }
}

TEST_F(TickTimerTest, PlainTimerExpiresOnceTheCounterPassesExpiry) {
  StartAtTick(10);
  EventTimer timer;
  SetEventTimer(timer, 100);
  MoveToTick(109);
  EXPECT_FALSE(EventTimerExpired(timer));
  MoveToTick(110);
  EXPECT_FALSE(EventTimerExpired(timer));
  MoveToTick(111);
  EXPECT_TRUE(EventTimerExpired(timer));
}

TEST_F(TickTimerTest, TimerOverMidnightRunsItsFullLength) {
  StartAtTick(TicksPerDay - 50);
  EventTimer timer;
  SetEventTimer(timer, 100);
  EXPECT_EQ(timer.expiry, TicksPerDay + 50);
  MoveToTick(TicksPerDay - 1);
  EXPECT_FALSE(EventTimerExpired(timer));
  MoveToTick(0, true);
  EXPECT_FALSE(EventTimerExpired(timer));
  // Tick 50 counts as 50 + 1573040 = 1573090, which equals expiry and so is not yet past it.
  MoveToTick(50, true);
  EXPECT_FALSE(EventTimerExpired(timer));
  MoveToTick(51, true);  // 101 ticks after it was set
  EXPECT_TRUE(EventTimerExpired(timer));
}

TEST_F(TickTimerTest, ShortTimerFirstTestedAfterMidnightHasExpired) {
  StartAtTick(TicksPerDay - 300);
  EventTimer timer;
  SetEventTimer(timer, 100);
  MoveToTick(3, true);
  // Tick 3 is below start, so a day is added: 1573043 is past the expiry of 1572840.
  EXPECT_TRUE(EventTimerExpired(timer));
}

}  // namespace
