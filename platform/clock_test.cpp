#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

using platform::MsPerDay;
using platform::NextTickMs;
using platform::TickAtMs;
using platform::TicksPerDay;
using platform::TickStartMs;

TEST(TickConversionTest, TickAtMsCountsTheDaysTicks) {
  struct Case {
    uint64_t ms;
    uint32_t tick;
  };
  const Case cases[] = {
      {0, 0},
      {54, 0},  // a tick lasts 54.9 ms
      {55, 1},
      {1000, 18},
      {3600000, 65543},  // an hour: 65543.3 ticks
      {MsPerDay - 1, TicksPerDay - 1},
      {MsPerDay, 0},  // midnight starts the count again
      {3 * MsPerDay + 55, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TickAtMs(c.ms), c.tick) << c.ms;
}

// A tick starts at TickStartMs and not a millisecond sooner; the tick after
// the day's last is the next midnight.
TEST(TickConversionTest, TickStartMsIsTheFirstMillisecondOfTheTick) {
  struct Case {
    uint32_t tick;
    uint64_t ms;
  };
  const Case cases[] = {
      {0, 0},
      {1, 55},
      {18, 989},
      {19, 1044},
      {65543, 3599982},
      {TicksPerDay - 1, MsPerDay - 54},
      {TicksPerDay, MsPerDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(TickStartMs(c.tick), c.ms);
    EXPECT_EQ(TickAtMs(c.ms), c.tick % TicksPerDay);
    if (c.tick > 0) {
      EXPECT_EQ(TickAtMs(c.ms - 1), c.tick - 1);
    }
  }
}

// The next tick begins at NextTickMs and not a millisecond sooner, over day
// boundaries too.
TEST(TickConversionTest, NextTickMsIsTheFirstMillisecondOfTheNextTick) {
  const uint64_t samples[] = {
      0, 1, 54, 55, 56, 999, 1000, 3600000, MsPerDay - 56, MsPerDay - 55, MsPerDay - 1, MsPerDay, 2 * MsPerDay + 12345};
  for (uint64_t ms : samples) {
    SCOPED_TRACE(ms);
    uint64_t next = NextTickMs(ms);
    ASSERT_GT(next, ms);
    EXPECT_NE(TickAtMs(next), TickAtMs(ms));
    EXPECT_EQ(TickAtMs(next - 1), TickAtMs(ms));
    EXPECT_EQ(TickAtMs(next), (TickAtMs(ms) + 1) % TicksPerDay);
  }
  EXPECT_EQ(NextTickMs(MsPerDay - 1), MsPerDay);
}

}  // namespace
