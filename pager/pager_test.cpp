#include "pager/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/session_time.h"
#include "platform/clock.h"
#include "platform/node_status.h"
#include "platform/pc/cpu.h"
#include "platform/pc/uart_model.h"
#include "platform/process.h"
#include "platform/sim/scripted_line.h"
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

void EarlierComHandler() {}

// A remote caller on COM1 behind a 16550A, through the real serial layer: the
// caller types the reason and nobody answers. The caller's line carries
// exactly what the capture file holds, the last byte before the port closes,
// and the close leaves the caller on line.
TEST(RemotePage, AnUnansweredPageReachesTheCallerWholeThroughTheSerialLayer) {
  struct Case {
    const char* name;
    const char* mode;
    platform::sim::Pacing pacing;
    int32_t portBaud;
    uint16_t divisor;
  } cases[] = {
      {"ASCII at 2400 on a modem", "ASC", platform::sim::Pacing::Paced, 2400, 48},
      {"ANSI at 19200 on a modem", "ANS", platform::sim::Pacing::Paced, 19200, 6},
      {"ANSI at 115200 unpaced", "ANS", platform::sim::Pacing::Unpaced, 115200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBbs bbs;
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, c.mode, 3);
    bbs.info.SetFlag(DoorInfoField::captureOn, true);
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.info.SetInt32(DoorInfoField::portBaud, c.portBaud);
    bbs.Write();
    platform::sim::ScriptedLine line(c.pacing);
    platform::sim::SimOptions options;
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    com1.line = &line;
    options.uarts.push_back(com1);
    StartSimDoor(bbs, 1, options);
    platform::SetVector(0x0C, EarlierComHandler);  // what the BBS had there
    const uint64_t startMs = NowMs();
    line.SendAt(startMs + 2000, "help\r", 20);
    ASSERT_EQ(RunDoor(), 0);
    const uint64_t closeUs = line.ControlChanges().back().atUs;  // OUT2 off
    // The UART sends what its THR and shift register hold after the door has
    // ended, as on a PC: two character times.
    platform::sim::RunForUs(2 * 10 * 1000000ull / static_cast<uint64_t>(c.portBaud) + 1);

    const std::string sent = line.Sent();
    const std::string capture = bbs.Capture();
    EXPECT_EQ(sent, capture);
    if (std::string(c.mode) == "ASC") {
      EXPECT_EQ(sent, Logo + "Reason: help\r\nPaging op!\r\nStatus" + Dots(15) + ".\r\n" + NoAnswer + Closing);
    } else {
      EXPECT_EQ(sent.substr(0, 10), "      \x1b[0m");
      EXPECT_NE(sent.find("Chimewell 1.0b"), std::string::npos);
      EXPECT_NE(sent.find("help\r\n"), std::string::npos);  // the echo
      EXPECT_NE(sent.find(Dots(15) + "."), std::string::npos);
      EXPECT_NE(sent.find("leave a comment instead!"), std::string::npos);
      EXPECT_EQ(sent.substr(sent.size() - Closing.size() + 2), Closing.substr(2));
    }
    EXPECT_EQ(Tones().size(), 31u) << Describe(Tones());  // fifteen passes and the stop
    EXPECT_EQ(line.LastFormat().divisor, c.divisor);

    // The ring drained before the close: only the byte waiting in THR went
    // out after it. DTR and RTS stay up.
    EXPECT_FALSE(line.LastControl().out2);
    size_t afterClose = 0;
    for (const platform::sim::ScriptedLine::SentByte& b : line.SentBytes()) afterClose += b.atUs > closeUs;
    EXPECT_LE(afterClose, 1u);
    EXPECT_TRUE(line.LastControl().dtr);
    EXPECT_TRUE(line.LastControl().rts);
    EXPECT_EQ(platform::GetVector(0x0C), EarlierComHandler);
    EXPECT_EQ(bbs.ReadDoorInfo().Byte(DoorInfoField::carrierLost), 0);
    platform::RemoveUarts();  // before the line goes
  }
}

// Bytes that draw nothing, taken from the ring one per tick, held the reason
// back: 300 NULs before it delayed the page some 14 s. A byte taken is news:
// the door reads on without waiting for the next tick.
TEST(RemotePage, BytesThatDrawNothingDoNotHoldThePageBack) {
  const std::string bursts[] = {std::string(300, '\0'), std::string(1000, 'a') + "\x18"};
  for (const std::string& burst : bursts) {
    SCOPED_TRACE(burst.size());
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.info.SetInt32(DoorInfoField::portBaud, 115200);
    bbs.Write();
    platform::sim::ScriptedLine line(platform::sim::Pacing::Unpaced);
    platform::sim::SimOptions options;
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    com1.line = &line;
    options.uarts.push_back(com1);
    StartSimDoor(bbs, 1, options);
    const uint64_t sentMs = NowMs() + 2000;
    line.SendAt(sentMs, burst + "HI\r");
    ASSERT_EQ(RunDoor(), 0);
    const std::string sent = line.Sent();
    const size_t heading = sent.find("Paging op!");
    ASSERT_NE(heading, std::string::npos) << sent;
    const uint64_t pagedUs = line.SentBytes()[heading].atUs;
    EXPECT_LT(pagedUs, sentMs * 1000 + 200000) << "the page began " << (pagedUs / 1000 - sentMs) << " ms after the burst";
    platform::RemoveUarts();  // before the line goes
  }
}

}  // namespace

// What the node's status service hears of a page: its start with the reason
// as typed, and one end whose outcome says how the page ended.
class PageReportTest : public PagerTest {};

TEST_F(PageReportTest, EachOutcomeIsReportedOnceWithTheReason) {
  using platform::PageOutcome;
  constexpr uint64_t None = ~0ull;
  struct Case {
    const char* name;
    bool remote;
    uint64_t keyAfterEnterMs;          // None: nobody answers
    uint64_t carrierDropAfterEnterMs;  // 0: the carrier stays
    PageOutcome outcome;
    uint64_t pageMs;  // from the start reported to the end reported
  } cases[] = {
      {"a key in pass 7", false, 1900, 0, PageOutcome::Answered, 2100},
      {"a key waiting at the start", false, 0, 0, PageOutcome::Answered, 0},
      {"nobody answers", false, None, 0, PageOutcome::Unanswered, 4500},
      {"nobody answers a remote caller", true, None, 0, PageOutcome::Unanswered, 4500},
      {"the caller hangs up during the page", true, None, 1000, PageOutcome::CallerGone, 4500},
      {"a key answers a caller who hung up", true, 1900, 1000, PageOutcome::Answered, 2100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs.info.SetFlag(DoorInfoField::localSession, !c.remote);
    bbs.info.SetInt32(DoorInfoField::portBaud, 115200);
    bbs.Write();
    // A remote caller on COM1 behind a 16550A, through the serial layer.
    platform::sim::ScriptedLine line;
    platform::sim::SimOptions options;
    if (c.remote) {
      platform::UartWiring com1 = platform::StandardUartWiring(1);
      com1.line = &line;
      options.uarts.push_back(com1);
    }
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
    uint64_t t0 = NowMs() + 1000 + 9 * 20;  // the Enter after "a;$(x)`y`"
    std::string reason = "a;$(x)`y`";
    if (c.remote)
      line.SendAt(NowMs() + 1000, reason + "\r", 20);
    else
      ScheduleText(NowMs() + 1000, reason + "\r", 20);
    if (c.keyAfterEnterMs != None) ScheduleKey(t0 + c.keyAfterEnterMs, 'k');
    if (c.carrierDropAfterEnterMs != 0) line.DropCarrierAt(t0 + c.carrierDropAfterEnterMs);
    EXPECT_EQ(platform::sim::RunUntilHalt([] {
      RunPager();
      platform::Halt(0);
    }),
              0);
    const auto& events = platform::sim::PageEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].start);
    EXPECT_EQ(events[0].reason, reason);
    EXPECT_FALSE(events[1].start);
    EXPECT_EQ(events[1].outcome, c.outcome);
    EXPECT_NEAR(static_cast<double>(events[1].atMs - events[0].atMs), static_cast<double>(c.pageMs), 1);
    platform::RemoveUarts();  // before the line goes
  }
}

TEST_F(PageReportTest, NoPageNoReport) {
  for (bool available : {true, false}) {
    bbs.info.SetFlag(DoorInfoField::sysopAvailable, available);
    bbs.Write();
    StartSimDoor(bbs);
    ScheduleText(NowMs() + 1000, "\r");  // an empty reason when asked
    ASSERT_EQ(RunDoor(), 0);
    EXPECT_TRUE(platform::sim::PageEvents().empty());
    EXPECT_EQ(platform::sim::ServedNode(), 1);
  }
}

// CHIMEWELL_ANSWER=chat: the key that answers the page is taken and opens
// the sysop chat with the caller; both type, F1 ends the chat, and the door
// ends as after an answered page.
TEST(AnswerWithChat, TheAnsweringKeyOpensAChatThatEndsTheDoor) {
  SimBbs bbs;
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
  bbs.info.SetFlag(DoorInfoField::localSession, false);
  bbs.info.SetInt32(DoorInfoField::portBaud, 115200);
  bbs.Write();
  platform::sim::ScriptedLine line;
  platform::sim::SimOptions options;
  options.environment["CHIMEWELL_ANSWER"] = "chat";
  platform::UartWiring com1 = platform::StandardUartWiring(1);
  com1.line = &line;
  options.uarts.push_back(com1);
  StartSimDoor(bbs, 1, options);
  const uint64_t start = NowMs();
  line.SendAt(start + 1000, "help\r", 20);
  const uint64_t enter = start + 1080;
  ScheduleKey(enter + 1900, 'k');  // the answer, in pass 7
  line.SendAt(enter + 3000, "hi", 20);
  ScheduleText(enter + 4000, "yo", 20);
  ScheduleExtendedKey(enter + 5000, ScanF1);
  ASSERT_EQ(RunDoor(), 0);
  const std::string sent = line.Sent();
  const std::string page = "Paging op!\r\nStatus" + Dots(7);
  const std::string chat = page + "\r\n\nThis is Sysop, How can I help you?\r\nhiyo\r\n\nEnding Chat.\r\n";
  EXPECT_EQ(sent.substr(sent.size() - chat.size()), chat) << sent;
  EXPECT_EQ(platform::sim::KeysWaiting(), 0u) << "the answering key is taken";
  EXPECT_EQ(bbs.ReadDoorInfo().Byte(DoorInfoField::chatStarted), 1);
  const auto& events = platform::sim::PageEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].outcome, platform::PageOutcome::Answered);
  platform::RemoveUarts();  // before the line goes
}

// An extended key answers too, both its reads taken; a chat ended by the
// caller's EXIT ends the door the same way.
TEST(AnswerWithChat, AnExtendedKeyAnswersAndTheCallersExitEndsIt) {
  SimBbs bbs;
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  bbs.Write();
  platform::sim::SimOptions options;
  options.environment["CHIMEWELL_ANSWER"] = "chat";
  StartSimDoor(bbs, 1, options);
  const uint64_t start = NowMs();
  ScheduleText(start + 1000, "help\r", 20);
  ScheduleExtendedKey(start + 2000, ScanPgUp);  // would give five minutes, were it not the answer
  ScheduleText(start + 4000, "exit\r", 20);
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_NE(bbs.Capture().find("This is Sysop, How can I help you?\r\nexit\r\n\r\n\nEnding Chat.\r\n"), std::string::npos)
      << bbs.Capture();
  EXPECT_EQ(platform::sim::KeysWaiting(), 0u);
  EXPECT_LT(bbs.ReadDoorInfo().Int32(DoorInfoField::secondsLeft), 3600);
}

TEST(AnswerWithChat, OtherValuesStopStartUp) {
  for (const char* value : {"yes", "CHAT", "chat "}) {
    SCOPED_TRACE(value);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::captureOn, true);  // stopped before the capture opens
    bbs.Write();
    platform::sim::SimOptions options;
    options.environment["CHIMEWELL_ANSWER"] = value;
    StartSimDoor(bbs, 1, options);
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_NE(platform::sim::ReportedText().find("Malformed setting CHIMEWELL_ANSWER=\"" + std::string(value) + "\""),
              std::string::npos)
        << platform::sim::ReportedText();
    EXPECT_FALSE(bbs.Exists("SXCAP1.CAP"));
  }
  for (const char* value : {"", "key"}) {
    SimBbs bbs;
    bbs.Write();
    platform::sim::SimOptions options;
    options.environment["CHIMEWELL_ANSWER"] = value;
    StartSimDoor(bbs, 1, options);
    ScheduleText(NowMs() + 1000, "help\r", 20);
    ScheduleKey(NowMs() + 2000, 'k');
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(platform::sim::KeysWaiting(), 1u) << "the key is left for the BBS (" << value << ")";
  }
}
