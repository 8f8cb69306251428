/*
 * Runs the door on a simulated machine and checks when its time, inactivity and warning rules take
 * effect. A test sets the seconds left, schedules keys at offsets from the session's start, then
 * polls until a chosen moment or until the door ends, and compares the clock, the stored record
 * and the captured output. Limits are reckoned in the door's seconds and keys in clock seconds, so
 * expected ends of limits go through RealSeconds while ends caused by a key do not.
 */
#include "door/session_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "platform/clock.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;

namespace {

using platform::MsPerDay;
using platform::TickStartMs;

// Must match the text CheckSessionTime writes byte for byte, since tests compare the whole capture
// with it.
const std::string Warning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// The door reckons TicksPerSecond (18.2) ticks a second, the clock gives
// TicksPerDay (1573040) a day: the door's seconds run a little fast. Real
// seconds, to the nearest, in which the door counts `doorSeconds`.
uint64_t RealSeconds(uint64_t doorSeconds) {
  // For 5400 door seconds this gives 98280 ticks, which the clock takes about 5398.1 s to count,
  // so the result is 5398.
  double ticks = static_cast<double>(doorSeconds) * TicksPerSecond;
  return static_cast<uint64_t>(ticks * (MsPerDay / 1000.0) / platform::TicksPerDay + 0.5);
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The cases sit on both sides of a whole second: 18 / 18.2 is 0.99 and counts as 0, 19 / 18.2 is
// 1.04 and counts as 1. The last one shows the fast reckoning, with a day less one tick counted as
// 86430 s rather than 86399.
TEST(ElapsedSeconds, TruncatesTicksOverEighteenPointTwo) {
  struct Case {
    uint32_t now, stamp;
    int32_t seconds;
  } cases[] = {
      {1000, 1000, 0},
      {1000, 982, 0},   // 18 ticks
      {1000, 981, 1},   // 19 ticks
      {2000, 908, 60},  // 1092 ticks
      {1820, 0, 100},
      // A stamp above the present count was taken before midnight.
      {0, platform::TicksPerDay - 1, 0},
      {5, platform::TicksPerDay - 14, 1},
      {1092, platform::TicksPerDay - 1092, 120},
      {platform::TicksPerDay - 1, 0, 86430},
  };
  // Each case starts a new machine at the millisecond where its tick begins, and the count is
  // confirmed first so that a wrong clock is not taken for wrong arithmetic.
  for (const Case& c : cases) {
    platform::sim::SimOptions options;
    options.startMs = TickStartMs(c.now);
    platform::sim::StartSimMachine(options);
    ASSERT_EQ(platform::BiosTicks(), c.now);
    EXPECT_EQ(ElapsedSeconds(c.stamp), c.seconds) << "now " << c.now << " stamp " << c.stamp;
  }
}

class SessionTimeTest : public ::testing::Test {
 public:
  SimBbs bbs;
  uint64_t startMs = 0;

  void SetUp() override {
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
    bbs.info.SetFlag(DoorInfoField::captureOn, true);
  }

  // The seconds left go into the record before it is written, because the door starts from that
  // record. startMs is taken after start-up, so offsets given to At count from the running
  // session. Settings in bbs.info stay between calls, which lets one test run several sessions.
  void Start(int32_t secondsLeft, platform::sim::SimOptions options = {}) {
    bbs.info.SetInt32(DoorInfoField::secondsLeft, secondsLeft);
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
    startMs = NowMs();
  }

  uint64_t At(uint64_t seconds) const { return startMs + seconds * 1000; }

  // Polls until the clock reaches untilMs; the exit code, or -1.
  int PollUntil(uint64_t untilMs) {
    platform::sim::LookAt(untilMs);
    // The clock is looked at between polls, so the loop can end somewhat after untilMs when a
    // single poll sleeps past it.
    return RunUntilHalt([&] {
      while (NowMs() < untilMs) PollKey();
    });
  }
  // A day is longer than any limit these tests set, so -1 here means that the door failed to end.
  int PollToTheEnd() { return PollUntil(At(24 * 3600)); }

  // Seconds from the start to where the door ended, to the nearest: the
  // checks fall on tick boundaries, about 55 ms apart.
  uint64_t EndedAfterSeconds() const { return (NowMs() - startMs + 500) / 1000; }
  // Reads the record back from the BBS side, so it shows what the door handed over and not what it
  // holds in memory.
  int32_t StoredSecondsLeft() const { return bbs.ReadDoorInfo().Int32(DoorInfoField::secondsLeft); }
  // Keys 200 s apart stay within the 300 s inactivity limit. From 100 to 5400 they fall at 100,
  // 300 and so on up to 5300.
  void KeepActive(uint64_t fromSeconds, uint64_t toSeconds) {
    for (uint64_t s = fromSeconds; s <= toSeconds; s += 200) ScheduleKey(At(s), 'k');
  }
};

// 100 s is already under the 120 s warning mark, so the first check warns, and the time limit
// comes well before the inactivity limit.
TEST_F(SessionTimeTest, AShortSessionIsWarnedAtOnceAndEndedWhenTimeIsUp) {
  Start(100);
  ASSERT_EQ(PollUntil(At(1)), -1);
  EXPECT_TRUE(TimeWarningGiven);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(EndedAfterSeconds(), RealSeconds(100));
  EXPECT_EQ(StoredSecondsLeft(), 0);
  EXPECT_EQ(bbs.Capture(), Warning);  // the warning once, and nothing at the end
}

TEST_F(SessionTimeTest, NinetyMinutesEndAfterNinetyMinutes) {
  Start(90 * 60);
  KeepActive(100, 90 * 60);
  // 3660 of the door's seconds leave 5400 - 3660 = 1740, shown as 29 minutes. One second more
  // would leave 1739 and show 28.
  ASSERT_EQ(PollUntil(At(RealSeconds(61 * 60)) + 500), -1);  // 61 minutes by the door's reckoning
  EXPECT_NE(platform::sim::ScreenRowText(1).find("Left: 29 "), std::string::npos) << platform::sim::ScreenRowText(1);
  EXPECT_FALSE(TimeWarningGiven);
  ASSERT_EQ(PollUntil(At(88 * 60 + 1)), -1);
  EXPECT_TRUE(TimeWarningGiven);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(EndedAfterSeconds(), RealSeconds(90 * 60));
  EXPECT_EQ(Count(bbs.Capture(), Warning), 1u);
}

// The limit counts from the last caller key, so a key at 200 s moves the end to 500 s. The sysop's
// keys at 100 and 200 s do not count as activity and leave it at 300 s.
TEST_F(SessionTimeTest, InactivityEndsTheSessionAfterFiveMinutes) {
  struct Case {
    const char* name;
    void (*keys)(SessionTimeTest&);
    uint64_t endsAfterSeconds;
  } cases[] = {
      {"no key", [](SessionTimeTest&) {}, 300},
      {"a key at 200 s", [](SessionTimeTest& t) { ScheduleKey(t.At(200), 'x'); }, 500},
      {"only sysop keys",
       [](SessionTimeTest& t) {
         ScheduleExtendedKey(t.At(100), ScanUp);
         ScheduleExtendedKey(t.At(200), ScanAltS);
       },
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(3600);
    c.keys(*this);
    ASSERT_EQ(PollToTheEnd(), 0);
    EXPECT_EQ(EndedAfterSeconds(), RealSeconds(c.endsAfterSeconds));
    EXPECT_NEAR(StoredSecondsLeft(), static_cast<int32_t>(3600 - c.endsAfterSeconds), 1);
    // An inactivity end must not be reported to the BBS as a lost carrier.
    EXPECT_FALSE(bbs.ReadDoorInfo().Flag(DoorInfoField::carrierLost));
  }
}

TEST_F(SessionTimeTest, AChatIsNotEndedByInactivityButTheTimeLimitHolds) {
  Start(3600);
  ScheduleExtendedKey(At(10), ScanF1);
  ScheduleExtendedKey(At(400), ScanF1);  // a silent chat of 390 s
  // Still running at 401 s, though 300 s without a key passed inside the chat. The inactivity
  // limit then counts afresh from the key that closes the chat, which puts the end near 700 s.
  ASSERT_EQ(PollUntil(At(401)), -1);
  EXPECT_FALSE(ChatActive);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_NEAR(static_cast<double>(EndedAfterSeconds()), 400.0 + RealSeconds(300), 1.0);

  Start(100);
  ScheduleExtendedKey(At(10), ScanF1);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_TRUE(ChatActive);  // ended inside the chat
  EXPECT_EQ(EndedAfterSeconds(), RealSeconds(100));
}

// PgUp adds 300 s to the 100, so the limit moves to 400 s and the second warning to 280 s. The
// time left rises above 120 s at the key, which clears TimeWarningGiven and lets the warning be
// written again.
TEST_F(SessionTimeTest, PgUpReArmsTheWarning) {
  Start(100);
  ScheduleExtendedKey(At(10), ScanPgUp);
  // Without this key the inactivity limit would end the session at 300 s, before the new time
  // limit.
  ScheduleKey(At(200), 'k');
  ASSERT_EQ(PollUntil(At(10)), -1);
  EXPECT_TRUE(TimeWarningGiven);
  ASSERT_EQ(PollUntil(At(11)), -1);
  EXPECT_NEAR(TimeLeft(), 389, 1);
  EXPECT_FALSE(TimeWarningGiven);
  ASSERT_EQ(PollUntil(At(279)), -1);
  EXPECT_FALSE(TimeWarningGiven);
  ASSERT_EQ(PollUntil(At(281)), -1);
  EXPECT_TRUE(TimeWarningGiven);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(EndedAfterSeconds(), RealSeconds(400));
  EXPECT_EQ(bbs.Capture(), Warning + Warning);
}

// The key leaves 200 - 5 - 300 = -105 s. PollKey makes its checks after handling the key, and the
// time limit is tested before the warning, so the session ends at that same moment with nothing
// written.
TEST_F(SessionTimeTest, PgDnPastTheEndEndsTheSessionInTheSamePoll) {
  Start(200);
  ScheduleExtendedKey(At(5), ScanPgDn);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(NowMs(), At(5));
  EXPECT_NEAR(StoredSecondsLeft(), -105, 1);
  EXPECT_EQ(bbs.Capture(), "");  // the warning never came: 195 s were left before the key
}

TEST_F(SessionTimeTest, TheSysopsTimeReachesTheBbs) {
  Start(3600);
  ScheduleExtendedKey(At(10), ScanPgUp);
  ScheduleExtendedKey(At(20), ScanPgUp);
  ScheduleExtendedKey(At(30), ScanPgDn);
  ScheduleExtendedKey(At(60), ScanAltX);
  ASSERT_EQ(PollToTheEnd(), 0);
  // Two steps up and one down add 300 s net, and 60 s are used, so 3840 s go back to the BBS.
  EXPECT_NEAR(StoredSecondsLeft(), 3600 + 300 - 60, 1);
}

// Midnight falls 120 s into the session, where the tick count restarts from 0. The start stamp and
// the stamp of the key at 100 s are both from the day before when they are checked at 240 s.
TEST_F(SessionTimeTest, ASessionAcrossMidnightKeepsCounting) {
  platform::sim::SimOptions options;
  options.startMs = MsPerDay - 120 * 1000;  // 23:58
  Start(3600, options);
  KeepActive(100, 400);
  ScheduleExtendedKey(At(420), ScanAltX);  // 00:05
  ASSERT_EQ(PollUntil(At(240)), -1);
  EXPECT_NEAR(TimeLeft(), 3600 - 240, 1);
  EXPECT_NEAR(IdleLeft(), 300 - 140, 1);  // the key at 100 s
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(EndedAfterSeconds(), 420u);
  EXPECT_NEAR(StoredSecondsLeft(), 3600 - 420, 1);
}

TEST_F(SessionTimeTest, InactivityAcrossMidnightStillEndsTheSession) {
  platform::sim::SimOptions options;
  options.startMs = MsPerDay - 60 * 1000;
  Start(3600, options);
  ASSERT_EQ(PollToTheEnd(), 0);
  EXPECT_EQ(EndedAfterSeconds(), RealSeconds(300));
  EXPECT_EQ(StoredSecondsLeft(), 3300);
}

TEST_F(SessionTimeTest, TheRefreshStampMovesWhetherOrNotTheLineIsShown) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    bbs.info.SetFlag(DoorInfoField::statusLineOn, shown);
    Start(3600);
    ASSERT_EQ(PollUntil(At(5) + 500), -1);
    // A door that sleeps while nothing it shows changes moves the stamp at
    // the poll it wakes for.
    ASSERT_EQ(RunUntilHalt([] { PollKey(); }), -1);
    // Zero seconds since the stamp shows that it moved at this very poll, with the panel hidden as
    // well as shown.
    EXPECT_EQ(ElapsedSeconds(StatusRefreshTick), 0);
    EXPECT_EQ(RefreshLeft(), 1);
  }
}

// Either step would pass the end of the 32-bit range by 200 s, and the stored value must stop at
// that end. AdjustTime is called without polling, because a poll would end the session on the
// negative value.
TEST_F(SessionTimeTest, AdjustTimePastTheLimitDoesNotWrap) {
  Start(std::numeric_limits<int32_t>::max() - 100);
  ASSERT_EQ(RunUntilHalt([] { AdjustTime(TimeStepSeconds); }), -1);
  EXPECT_EQ(DoorInfo.Int32(DoorInfoField::secondsLeft), std::numeric_limits<int32_t>::max());
  DoorInfo.SetInt32(DoorInfoField::secondsLeft, std::numeric_limits<int32_t>::min() + 100);
  ASSERT_EQ(RunUntilHalt([] { AdjustTime(-TimeStepSeconds); }), -1);
  EXPECT_EQ(DoorInfo.Int32(DoorInfoField::secondsLeft), std::numeric_limits<int32_t>::min());
}

}  // namespace
