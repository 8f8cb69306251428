#include "pager/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/session_time.h"
#include "platform/clock.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;
using platform::sim::ScheduleText;
using platform::sim::ToneEvent;
using platform::sim::Tones;

namespace {

// What an ASCII caller sees of the logo: the colour codes send nothing.
const std::string Logo =
    "      __/\\______/\\___\r\n"
    ".---_/ ____ \\_ .____/---------------.\r\n"
    "| :.\\________/____|  Chimewell 1.0b |\r\n"
    "`-----------------------------------'\r\n";
const std::string Closing = "\r\nReturning you to the board's main menu...\r\n";
const std::string NoAnswer = "Sysop didn\xEFt answer your request, leave a comment instead!\r\n";
const std::string Away = "Sysop ain\xEFt around, leave a comment instead!\r\n";
const std::string Warning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// Real milliseconds in which the door, reckoning TicksPerSecond ticks a
// second on a clock of TicksPerDay ticks a day, counts that many seconds.
double RealMs(double doorSeconds) {
  return doorSeconds * TicksPerSecond * static_cast<double>(platform::MsPerDay) / platform::TicksPerDay;
}

std::string Dots(int n) {
  std::string dots;
  for (int i = 0; i < n; ++i) dots += ". ";
  return dots;
}

// The speaker during a page that began at t0: silent for 200 ms, then 125 Hz
// for 100 ms and 250 Hz for 200 ms, one pair a pass.
std::vector<ToneEvent> PageTones(uint64_t t0, int passes) {
  std::vector<ToneEvent> tones;
  for (int k = 0; k < passes; ++k) {
    tones.push_back({t0 + 200 + 300ull * k, 125});
    tones.push_back({t0 + 300 + 300ull * k, 250});
  }
  return tones;
}

std::string Describe(const std::vector<ToneEvent>& tones) {
  std::string text;
  for (const ToneEvent& t : tones) text += std::to_string(t.atMs) + ":" + std::to_string(t.hertz) + " ";
  return text;
}

class PagerTest : public ::testing::Test {
 protected:
  SimBbs bbs;
  uint64_t startMs = 0;

  void SetUp() override {
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
    bbs.info.SetFlag(DoorInfoField::captureOn, true);
  }
  void Start() {
    bbs.Write();
    StartSimDoor(bbs);
    startMs = NowMs();
  }
  uint64_t At(uint64_t ms) const { return startMs + ms; }
};

TEST_F(PagerTest, SysopAwayGetsTheAwayTextAndNoPrompt) {
  bbs.info.SetFlag(DoorInfoField::sysopAvailable, false);
  Start();
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + Away + Closing);
  EXPECT_TRUE(Tones().empty());
  EXPECT_EQ(NowMs(), startMs);  // nothing waited for
}

TEST_F(PagerTest, EnterAtOnceGetsNoReason) {
  Start();
  ScheduleKey(At(2000), '\r');
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: \r\nNo reason!\r\n" + Closing);
  EXPECT_TRUE(Tones().empty());
}

TEST_F(PagerTest, AnUnansweredPageRunsFifteenPasses) {
  Start();
  ScheduleText(At(2000), "help\r");
  uint64_t t0 = At(2040);  // the Enter
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: help\r\nPaging op!\r\nStatus" + Dots(15) + ".\r\n" + NoAnswer + Closing);
  std::vector<ToneEvent> expected = PageTones(t0, 15);
  expected.push_back({t0 + 4500, 0});
  ASSERT_EQ(Tones().size(), expected.size()) << Describe(Tones());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Tones()[i].atMs, expected[i].atMs) << "event " << i;
    EXPECT_EQ(Tones()[i].hertz, expected[i].hertz) << "event " << i;
  }
  DoorInfoRecord stored = bbs.ReadDoorInfo();
  EXPECT_NEAR(stored.Int32(DoorInfoField::secondsLeft), 3600 - 6, 1);
}

TEST_F(PagerTest, AKeyDuringPassSevenStopsThePageSilentlyAndStaysUnread) {
  Start();
  ScheduleText(At(2000), "help\r");
  uint64_t t0 = At(2040);
  ScheduleKey(t0 + 1900, 'y');  // pass 7 runs from t0 + 1800 to t0 + 2100
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: help\r\nPaging op!\r\nStatus" + Dots(7));
  std::vector<ToneEvent> expected = PageTones(t0, 7);
  expected.push_back({t0 + 2100, 0});
  ASSERT_EQ(Tones().size(), expected.size()) << Describe(Tones());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Tones()[i].atMs, expected[i].atMs) << "event " << i;
    EXPECT_EQ(Tones()[i].hertz, expected[i].hertz) << "event " << i;
  }
  EXPECT_EQ(platform::sim::KeysWaiting(), 1u);
}

TEST_F(PagerTest, AKeyWaitingWhenThePageStartsEndsItBeforeTheFirstDot) {
  Start();
  ScheduleText(At(2000), "hi\r");
  ScheduleKey(At(2020), 'z');  // with the Enter, behind it in the buffer
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: hi\r\nPaging op!\r\nStatus");
  ASSERT_EQ(Tones().size(), 1u) << Describe(Tones());
  EXPECT_EQ(Tones()[0].hertz, 0u);
  EXPECT_EQ(platform::sim::KeysWaiting(), 1u);
}

TEST_F(PagerTest, TheReasonHoldsAtMostFiftyFiveCharacters) {
  Start();
  ScheduleText(At(2000), std::string(56, 'r') + "\r");
  ScheduleKey(At(2000 + 560), 's');  // answered at once
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: " + std::string(55, 'r') + "\r\nPaging op!\r\nStatus");
}

TEST_F(PagerTest, SysopKeysAtThePromptReachTheBbs) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  bbs.info.SetFlag(DoorInfoField::captureOn, false);
  Start();
  uint64_t at = At(1000);
  for (uint8_t scan : {ScanAltS, ScanAltF, ScanAltC, ScanF10, ScanPgUp, ScanAltA, ScanAltQ})
    ScheduleExtendedKey(at += 100, scan);
  ScheduleKey(at += 100, '\r');
  ASSERT_EQ(RunDoor(), 0);
  DoorInfoRecord stored = bbs.ReadDoorInfo();
  EXPECT_EQ(stored.Byte(DoorInfoField::statusFlagS), 1);
  EXPECT_EQ(stored.Byte(DoorInfoField::statusFlagF), 1);
  EXPECT_EQ(stored.Byte(DoorInfoField::sysopAvailable), 0);
  EXPECT_EQ(stored.Byte(DoorInfoField::statusLineOn), 0);
  EXPECT_EQ(stored.Byte(DoorInfoField::captureOn), 1);
  EXPECT_EQ(stored.String(DoorInfoField::hostGraphicsMode), "ANS");
  EXPECT_NEAR(stored.Int32(DoorInfoField::secondsLeft), 3600 + 300 - 2, 1);
  // Capture began at Alt-Q, in ASCII after Alt-A: the Enter's echo onwards.
  EXPECT_EQ(bbs.Capture(), "\r\nNo reason!\r\n" + Closing);
}

TEST_F(PagerTest, NobodyAtThePromptIsEndedAfterFiveMinutesWithoutAWord) {
  Start();
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: ");
  EXPECT_NEAR(static_cast<double>(NowMs() - startMs), RealMs(300), 60.0);
  EXPECT_NEAR(bbs.ReadDoorInfo().Int32(DoorInfoField::secondsLeft), 3300, 1);
}

TEST_F(PagerTest, ShortTimeAtThePromptWarnsAndEnds) {
  bbs.info.SetInt32(DoorInfoField::secondsLeft, 100);
  Start();
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(bbs.Capture(), Logo + "Reason: " + Warning);
  EXPECT_NEAR(static_cast<double>(NowMs() - startMs), RealMs(100), 60.0);
  EXPECT_EQ(bbs.ReadDoorInfo().Int32(DoorInfoField::secondsLeft), 0);
}

TEST_F(PagerTest, AnAnsiCallerGetsTheLogoInColour) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  bbs.info.SetFlag(DoorInfoField::sysopAvailable, false);
  Start();
  ASSERT_EQ(RunDoor(), 0);
  const std::string esc = "\x1b";
  std::string line1 = "      " + esc + "[0m" + esc + "[36m__/" + esc + "[35m\\" + esc + "[36m______/" + esc + "[35m\\" +
                      esc + "[36m___\r\n";
  std::string capture = bbs.Capture();
  EXPECT_EQ(capture.substr(0, line1.size()), line1);
  EXPECT_NE(capture.find(esc + "[37mChimewell 1.0b" + esc + "[34m |\r\n"), std::string::npos) << capture;
}

}  // namespace
