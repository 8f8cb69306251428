/*
 * Drives PollKey on a simulated machine with a virtual clock, feeding it scheduled local keys and,
 * in the caller tests, bytes from a scripted serial line. A test prepares the records in bbs,
 * starts the door from them, schedules input and polls inside RunUntilHalt, which answers -1 while
 * the door still runs and its exit code once it has ended. Settings in bbs must be made before the
 * start; afterwards the tests change the live DoorInfo. CursorKeys and InputInterrupted describe
 * the latest poll alone, so they are read before the next one.
 */
#include "door/key_poll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/line_input.h"
#include "door/output.h"
#include "door/session_time.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"
#include "serial/uart_interrupts.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;
using platform::sim::ScheduleText;

namespace {

// Lies between F1 (59) and F10 (68) and below the macro keys, which begin at 84, so it falls to
// the default branch of DoSysopKey.
constexpr uint8_t ScanF2 = 60;  // no sysop key

std::string KeysText(const std::vector<uint8_t>& keys) { return std::string(keys.begin(), keys.end()); }

class KeyPollTest : public ::testing::Test {
 protected:
  SimBbs bbs;

  // Tests that need the ANSI mode override this before they start the door.
  void SetUp() override { bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3); }

  // Writes the records before the door starts from them, so the fields of bbs have to be filled in
  // by then.
  void Start() {
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs));
  }

  // Polls until the virtual clock reaches untilMs; the keys returned that
  // were not 0 go into keys. Answers the exit code, or -1 when the door is
  // still running.
  int PollUntil(uint64_t untilMs, std::vector<uint8_t>* keys = nullptr) {
    platform::sim::LookAt(untilMs);
    return RunUntilHalt([&] {
      // The clock is checked between polls, so a poll that runs long, such as one holding a chat,
      // still finishes after untilMs.
      while (NowMs() < untilMs) {
        uint8_t key = PollKey();
        if (key != 0 && keys != nullptr) keys->push_back(key);
      }
    });
  }

  // One poll, with its key.
  int PollOnce(uint8_t& key) {
    // When the session ends inside the poll, PollKey does not return and key keeps its old value.
    // Callers preset 99, so a 0 must have come from the poll.
    return RunUntilHalt([&] { key = PollKey(); });
  }

  std::string CaptureAfterClose() {
    // The running door still has the file open, so it is closed before it is read back.
    CloseCaptureFile();
    return bbs.Capture();
  }
};

TEST_F(KeyPollTest, NoKeyReturnsZeroAndLeavesTheSourceAlone) {
  Start();
  for (bool local : {false, true}) {
    // Tried both ways, because an idle poll must keep the source of the last real key rather than
    // reset it to either side.
    LastKeyLocal = local;
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(InputInterrupted);
    EXPECT_FALSE(CursorKeys.up || CursorKeys.down || CursorKeys.left || CursorKeys.right ||
                 CursorKeys.home || CursorKeys.end);
    EXPECT_EQ(LastKeyLocal, local);
  }
}

TEST_F(KeyPollTest, OrdinaryLocalKeysAreReturnedAndCountAsActivity) {
  Start();
  uint64_t at = NowMs() + 5000;
  ScheduleText(at, "a\x1b\r");
  std::vector<uint8_t> keys;
  ASSERT_EQ(PollUntil(at + 1500, &keys), -1);
  EXPECT_EQ(KeysText(keys), "a\x1b\r");  // a local ESC outside a chat is an ordinary key
  EXPECT_TRUE(LastKeyLocal);
  // The keys come 5000 ms after the start, so an age of one second shows that they moved the
  // activity tick.
  EXPECT_EQ(ElapsedSeconds(LastActivityTick), 1);
  EXPECT_FALSE(ChatActive);
}

TEST_F(KeyPollTest, LocalCursorKeysSetTheirFlagAndAreNoActivity) {
  Start();
  struct Case {
    uint8_t scan;
    bool CursorKeySet::*flag;
    const char* name;
  } cases[] = {
      {71, &CursorKeySet::home, "Home"}, {72, &CursorKeySet::up, "Up"},     {75, &CursorKeySet::left, "Left"},
      {77, &CursorKeySet::right, "Right"}, {79, &CursorKeySet::end, "End"}, {80, &CursorKeySet::down, "Down"},
  };
  uint32_t activity = LastActivityTick;
  // Two seconds are about 36 BIOS ticks, enough for an unwanted update of LastActivityTick to show
  // in the comparison at the end.
  platform::sim::AdvanceMs(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleExtendedKey(NowMs(), c.scan);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(key, 0);
    // Each bool counts as 0 or 1, so a sum of 1 together with the expected flag rules out a second
    // one.
    int set = CursorKeys.up + CursorKeys.down + CursorKeys.left + CursorKeys.right + CursorKeys.home + CursorKeys.end;
    EXPECT_TRUE(CursorKeys.*c.flag);
    EXPECT_EQ(set, 1);
    // The next poll describes only itself.
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_FALSE(CursorKeys.*c.flag);
  }
  // PollKey sets key back to 0 after a sysop key, and a 0 does not touch the activity tick.
  EXPECT_EQ(LastActivityTick, activity);
}

TEST_F(KeyPollTest, ToggleKeysFlipTheirFlagToExactlyZeroOrOne) {
  Start();
  struct Case {
    uint8_t scan;
    size_t field;
    const char* name;
  } cases[] = {
      {31, DoorInfoField::statusFlagS, "Alt-S"},
      {33, DoorInfoField::statusFlagF, "Alt-F"},
      {46, DoorInfoField::sysopAvailable, "Alt-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any byte but 0 counts as on, so 5 and 255 both go to 0. The raw byte is compared, since Flag
    // would not tell 1 from another nonzero value.
    for (auto [before, after] : {std::pair<uint8_t, uint8_t>{0, 1}, {1, 0}, {5, 0}, {255, 0}}) {
      DoorInfo.SetByte(c.field, before);
      ScheduleExtendedKey(NowMs(), c.scan);
      uint8_t key = 99;
      ASSERT_EQ(PollOnce(key), -1);
      EXPECT_EQ(key, 0);
      EXPECT_EQ(DoorInfo.Byte(c.field), after) << "from " << int(before);
    }
  }
}

TEST_F(KeyPollTest, UnlistedExtendedKeysAreConsumedWithNoEffect) {
  Start();
  DoorInfoRecord before = DoorInfo;
  ShortString mode = GraphicsMode;
  // The macro range runs from 84 to 103, so 104 is the first code past it; 74 sits in the gap
  // between PgUp (73) and Left (75).
  for (uint8_t scan : {ScanF2, uint8_t{1}, uint8_t{74}, uint8_t{104}, uint8_t{255}}) {
    ScheduleExtendedKey(NowMs(), scan);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1) << int(scan);
    EXPECT_EQ(key, 0) << int(scan);
    EXPECT_FALSE(InputInterrupted) << int(scan);
  }
  // Both bytes of the key must be gone, or the scan code would come back from a later poll as an
  // ordinary character.
  EXPECT_EQ(platform::sim::KeysWaiting(), 0u);
  // Comparing the whole record also catches a change in a field this test does not name.
  EXPECT_EQ(std::memcmp(before.bytes, DoorInfo.bytes, sizeof before.bytes), 0);
  EXPECT_EQ(GraphicsMode, mode);
}

TEST_F(KeyPollTest, AltATwiceRestoresTheModeAndTheFlagLetterFollows) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  Start();
  ASSERT_EQ(GraphicsMode, "ANS");
  for (const char* expected : {"ASC", "ANS"}) {
    ScheduleExtendedKey(NowMs(), ScanAltA);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(GraphicsMode, expected);
    // The letter is a capital for ANS and small for ASC. Alt-A redraws the flags in the same poll,
    // provided the status line is on.
    std::string letter = std::string(expected) == "ANS" ? "Flags:[A" : "Flags:[a";
    EXPECT_NE(platform::sim::ScreenRowText(1).find(letter), std::string::npos) << platform::sim::ScreenRowText(1);
  }
  // Alt-A assigns GraphicsMode alone; the mode the host stored in its record is not written.
  EXPECT_EQ(DoorInfo.String(DoorInfoField::hostGraphicsMode), "ANS");
}

TEST_F(KeyPollTest, HangUpKeysEndTheSessionThroughShutdown) {
  for (uint8_t scan : {ScanAltH, ScanAltX}) {
    SCOPED_TRACE(int(scan));
    // Set before each start so that the remainder can be predicted: the key comes after 60
    // seconds, which leaves 3600 - 60 = 3540. Running on to the 120-second limit would leave 3480.
    bbs.info.SetInt32(DoorInfoField::secondsLeft, 3600);
    Start();
    ScheduleExtendedKey(NowMs() + 60000, scan);
    ASSERT_EQ(PollUntil(NowMs() + 120000), 0);
    DoorInfoRecord stored = bbs.ReadDoorInfo();
    EXPECT_NEAR(stored.Int32(DoorInfoField::secondsLeft), 3540, 1);
    // EndForCarrierLoss sets this flag; the hang-up keys call EndSession without it, so the record
    // tells the two endings apart.
    EXPECT_FALSE(stored.Flag(DoorInfoField::carrierLost));
  }
}

TEST_F(KeyPollTest, TimeKeysMoveFiveMinutesEitherWay) {
  Start();
  // The steps build on each other, so each expected value counts from this start: up 300, up to
  // 600, then back to 300.
  int32_t start = DoorInfo.Int32(DoorInfoField::secondsLeft);
  struct Step {
    uint8_t scan;
    int32_t expected;
  } steps[] = {{ScanPgUp, start + 300}, {ScanPgUp, start + 600}, {ScanPgDn, start + 300}};
  for (const Step& s : steps) {
    ScheduleExtendedKey(NowMs(), s.scan);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(DoorInfo.Int32(DoorInfoField::secondsLeft), s.expected);
  }
}

TEST_F(KeyPollTest, MacroKeysWriteTheirMacroAndInterrupt) {
  for (int n = 1; n <= HostConfigField::sysopMacroCount; ++n)
    bbs.config.SetString(SysopMacroOffset(n), "@X07<m" + std::to_string(n) + ">", HostConfigField::sysopMacroCapacity);
  // SendMacro raises InputInterrupted whatever the text, so an empty macro interrupts input
  // without adding to the capture.
  bbs.config.SetString(SysopMacroOffset(12), "", HostConfigField::sysopMacroCapacity);
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  Start();
  std::string expected;
  for (int n = 1; n <= HostConfigField::sysopMacroCount; ++n) {
    // Shift-F1 to Shift-F10 are 84 to 93 and Ctrl-F1 to Ctrl-F10 are 94 to 103. Macro 10 is 83 +
    // 10 = 93, and macro 11 is 93 + 1 = 94.
    uint8_t scan = static_cast<uint8_t>(n <= 10 ? 83 + n : 93 + (n - 10));
    ScheduleExtendedKey(NowMs(), scan);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(key, 0) << n;
    EXPECT_TRUE(InputInterrupted) << n;  // an empty macro too
    // WriteCoded consumes the @X07 in front of the text, so the capture holds just what follows
    // it.
    if (n != 12) expected += "<m" + std::to_string(n) + ">";
  }
  EXPECT_EQ(CaptureAfterClose(), expected);
}

TEST_F(KeyPollTest, MacroWithALengthPastItsCapacityIsCutToTheField) {
  // A damaged CONFIG.n: the length byte claims more than the 65 characters
  // the field holds, so the text would run on into macro 2.
  std::string first(65, 'a');
  bbs.config.SetString(SysopMacroOffset(1), first, HostConfigField::sysopMacroCapacity);
  bbs.config.SetString(SysopMacroOffset(2), "second", HostConfigField::sysopMacroCapacity);
  // The length is overwritten last, because SetString stores a matching one. With 200 in place, an
  // uncut read would go on into the length byte and text of macro 2.
  bbs.config.SetByte(SysopMacroOffset(1), 200);
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  Start();
  ScheduleExtendedKey(NowMs(), ScanShiftF1);
  uint8_t key = 99;
  ASSERT_EQ(PollOnce(key), -1);
  EXPECT_EQ(CaptureAfterClose(), first);
}

TEST_F(KeyPollTest, CaptureKeyAppendsToAnExistingFileAndClosesIt) {
  Start();
  {
    platform::TextFile file;
    ASSERT_EQ(platform::CreateTextFile(file, CapturePath()), 0);
    // Written while capture is off, so the door does not hold the file. The mark "old|" shows
    // whether the key appends or starts the file over.
    ASSERT_EQ(platform::WriteText(file, "old|", 4), 0);
    ASSERT_EQ(platform::CloseTextFile(file), 0);
  }
  // The key is a toggle: it opens the file on the first press only if capture is off at this
  // point.
  ASSERT_FALSE(DoorInfo.Flag(DoorInfoField::captureOn));
  ScheduleExtendedKey(NowMs(), ScanAltQ);
  uint8_t key = 99;
  ASSERT_EQ(PollOnce(key), -1);
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::captureOn), 1);
  EXPECT_TRUE(platform::TextFileOpen(CaptureFile));
  ASSERT_EQ(RunUntilHalt([] { WriteCoded("new"); }), -1);
  ScheduleExtendedKey(NowMs(), ScanAltQ);
  ASSERT_EQ(PollOnce(key), -1);
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::captureOn), 0);
  EXPECT_FALSE(platform::TextFileOpen(CaptureFile));
  // Output goes on after the second press but must no longer reach the file.
  ASSERT_EQ(RunUntilHalt([] { WriteCoded("unseen"); }), -1);
  EXPECT_EQ(bbs.Capture(), "old|new");
}

TEST_F(KeyPollTest, CaptureKeyCreatesAMissingFile) {
  Start();
  // The file has to be absent, or this would repeat the append case.
  ASSERT_FALSE(bbs.Exists("SXCAP1.CAP"));
  ScheduleExtendedKey(NowMs(), ScanAltQ);
  uint8_t key = 99;
  ASSERT_EQ(PollOnce(key), -1);
  ASSERT_EQ(RunUntilHalt([] { WriteCoded("@X07first"); }), -1);
  EXPECT_EQ(CaptureAfterClose(), "first");
}

TEST_F(KeyPollTest, StatusKeyShowsAndHidesTheStatusLine) {
  Start();
  ASSERT_TRUE(DoorInfo.Flag(DoorInfoField::statusLineOn));
  // The line starts out shown, so the first press stores 0 and the second 1.
  for (uint8_t expected : {0, 1}) {
    ScheduleExtendedKey(NowMs(), ScanF10);
    uint8_t key = 99;
    ASSERT_EQ(PollOnce(key), -1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(DoorInfo.Byte(DoorInfoField::statusLineOn), expected);
  }
}

TEST_F(KeyPollTest, ChatKeyRunsAWholeChatInsideOnePoll) {
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  Start();
  uint64_t at = NowMs() + 1000;
  ScheduleExtendedKey(at, ScanF1);
  // These keys fall due while SysopChat is running inside the outer poll, so the chat's own polls
  // take them; the second F1 then clears ChatActive.
  ScheduleText(at + 100, "hi");
  ScheduleExtendedKey(at + 500, ScanF1);
  uint8_t key = 99;
  int polls = 0;
  ASSERT_EQ(RunUntilHalt([&] {
              do {
                key = PollKey();
                ++polls;
              } while (!InputInterrupted);
            }),
            -1);
  // An extended key makes its poll return 0, and "hi" went to the chat.
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(ChatActive);
  EXPECT_GE(NowMs(), at + 500);
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::chatStarted), 1);
  std::string capture = CaptureAfterClose();
  EXPECT_NE(capture.find("This is Sysop, How can I help you?"), std::string::npos) << capture;
  EXPECT_NE(capture.find("hi"), std::string::npos) << capture;
  EXPECT_NE(capture.find("Ending Chat."), std::string::npos) << capture;
}

TEST_F(KeyPollTest, LocalEscEndsARunningChat) {
  Start();
  uint64_t at = NowMs() + 1000;
  ScheduleExtendedKey(at, ScanF1);
  // Outside a chat this byte is returned as an ordinary key; with ChatActive set, PollKey clears
  // the flag and ends the chat.
  ScheduleKey(at + 300, 27);
  uint8_t key = 99;
  ASSERT_EQ(RunUntilHalt([&] {
              do key = PollKey();
              while (!InputInterrupted);
            }),
            -1);
  EXPECT_EQ(key, 0);  // the F1 poll; the ESC went to the chat's own poll
  EXPECT_FALSE(ChatActive);
  EXPECT_EQ(platform::sim::KeysWaiting(), 0u);
}

// A remote session: the caller's line behind a 16550A at COM1, through the
// real serial layer.
class CallerKeyTest : public KeyPollTest {
 protected:
  platform::sim::ScriptedLine line;

  void StartRemote() {
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.Write();
    platform::sim::SimOptions options;
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    // The wiring holds a pointer to the fixture's member, which lives as long as the test does.
    com1.line = &line;
    options.uarts.push_back(com1);
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
    // PollKey treats the session as remote only with a port as well as the flag turned off;
    // without one it would skip the caller's bytes.
    ASSERT_NE(SessionPort, nullptr);
  }
  void Send(uint64_t atMs, const std::string& bytes, uint64_t gapMs = 20) { line.SendAt(atMs, bytes, gapMs); }
  // Nothing of the caller's left unread: not on the line, not in the ring.
  bool AllTaken() const { return line.Waiting() == 0 && (SessionPort == nullptr || !InputWaiting(SessionPort)); }
};

TEST_F(CallerKeyTest, EscapeSequencesAfterAnEscFromTheCaller) {
  StartRemote();
  struct Case {
    std::string bytes;
    // The wait of 9 ticks, about half a second, starts anew for each byte. Two gaps of 300 ms
    // therefore pass although they add up to 600 ms, while a gap of 2000 ms leaves the ESC on its
    // own.
    uint64_t gapMs;
    bool CursorKeySet::*flag;  // null: no flag
    const char* name;
  } cases[] = {
      {"\x1b[A", 20, &CursorKeySet::up, "up"},
      {"\x1b[B", 20, &CursorKeySet::down, "down"},
      {"\x1b[C", 20, &CursorKeySet::right, "right"},
      {"\x1b[D", 20, &CursorKeySet::left, "left"},
      {"\x1b[H", 20, &CursorKeySet::home, "home"},
      {"\x1b[K", 20, &CursorKeySet::end, "end"},
      {"\x1bxy", 20, nullptr, "other bytes are consumed"},
      {"\x1b[Z", 20, nullptr, "unknown final byte"},
      {"\x1b[A", 300, &CursorKeySet::up, "slow line, within the wait"},
      {"\x1b", 20, nullptr, "lone ESC"},
      {"\x1b[", 20, nullptr, "cut short after one byte"},
      {"\x1b[A", 2000, nullptr, "bytes too late for the sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte left over from the previous case would mix with this one's sequence.
    ASSERT_TRUE(AllTaken());
    uint64_t at = NowMs() + 1000;
    Send(at, c.bytes, c.gapMs);
    std::vector<uint8_t> keys;
    bool flagged = false, otherFlag = false;
    platform::sim::LookAt(at + 5000);
    ASSERT_EQ(RunUntilHalt([&] {
                while (NowMs() < at + 5000) {
                  uint8_t key = PollKey();
                  if (key == 0) continue;
                  keys.push_back(key);
                  // The flags belong to the poll that returned the ESC and have to be read here,
                  // before the next poll clears them.
                  if (key == 27) {
                    flagged = c.flag != nullptr && CursorKeys.*c.flag;
                    // Counts all six flags against the one expected, or none, so a wrong or
                    // additional flag shows.
                    otherFlag = CursorKeys.up + CursorKeys.down + CursorKeys.left + CursorKeys.right +
                                    CursorKeys.home + CursorKeys.end !=
                                (flagged ? 1 : 0);
                    EXPECT_FALSE(LastKeyLocal);
                  }
                }
              }),
              -1);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], 27);
    EXPECT_EQ(flagged, c.flag != nullptr);
    EXPECT_FALSE(otherFlag);
    // In the other cases the ESC is the sole key: bytes taken after it are dropped even when they
    // name no cursor key, and so is the "[" of a sequence cut short.
    if (std::string(c.name) == "bytes too late for the sequence")
      EXPECT_EQ(KeysText(keys), "\x1b[A");  // the late bytes are ordinary keys again
    else
      EXPECT_EQ(keys.size(), 1u) << KeysText(keys);
  }
}

TEST_F(CallerKeyTest, CallerKeysAreReturnedAndNulIsNoActivity) {
  StartRemote();
  uint64_t at = NowMs() + 1000;
  Send(at, "ab");
  // Built by count, because a "\0" literal would convert to an empty string and send nothing.
  Send(at + 5000, std::string(1, '\0'));
  std::vector<uint8_t> keys;
  ASSERT_EQ(PollUntil(at + 10000, &keys), -1);
  EXPECT_EQ(KeysText(keys), "ab");
  EXPECT_FALSE(LastKeyLocal);
  EXPECT_TRUE(AllTaken());
  // 'b' arrives 20 ms after at and polling ends at 10000 ms, an age of just under 10 seconds;
  // counting the NUL would make it about 5.
  EXPECT_NEAR(ElapsedSeconds(LastActivityTick), 9, 1);  // since 'b', not since the NUL
}

// A local key wins the poll; the caller's byte of the same poll used to be
// thrown away, which lost the caller's typing whenever the sysop typed too.
TEST_F(CallerKeyTest, CallersByteIsNotLostWhenALocalKeyComesInTheSamePoll) {
  StartRemote();
  uint64_t at = NowMs() + 1000;
  Send(at, "c");
  ScheduleKey(at, 'L');
  std::vector<uint8_t> keys;
  std::vector<bool> local;
  platform::sim::LookAt(at + 2000);
  ASSERT_EQ(RunUntilHalt([&] {
              while (NowMs() < at + 2000) {
                uint8_t key = PollKey();
                if (key == 0) continue;
                keys.push_back(key);
                // Noted per key, since the next key may come from the other side and change it.
                local.push_back(LastKeyLocal);
              }
            }),
            -1);
  EXPECT_EQ(KeysText(keys), "Lc");
  EXPECT_EQ(local, (std::vector<bool>{true, false}));
}

TEST_F(CallerKeyTest, ACallersCursorKeyAddsNothingToALine) {
  StartRemote();
  // PollKey returns the ESC and swallows "[A"; EditLine then ignores the ESC as a control
  // character, so neither the line nor the echo shows the sequence.
  Send(NowMs() + 1000, "a\x1b[Ab\r");
  ShortString typed;
  ASSERT_EQ(RunUntilHalt([&] {
              typed = ReadLine(55);
              DrainOutput(SessionPort, 100);  // the last byte of the echo is still on its way
            }),
            -1);
  EXPECT_EQ(typed, "ab");
  EXPECT_EQ(line.Sent(), "ab\r\n");  // the echo the caller got
}

TEST_F(CallerKeyTest, CarrierLossEndsTheSessionAndIsRecorded) {
  StartRemote();
  line.DropCarrierAt(NowMs() + 30000);
  // The poll after the drop ends the session at about 30 seconds, well before the limit, which is
  // why some 3570 seconds are stored.
  ASSERT_EQ(PollUntil(NowMs() + 60000), 0);
  EXPECT_EQ(PortList[1], nullptr);  // the door closed its port
  DoorInfoRecord stored = bbs.ReadDoorInfo();
  EXPECT_EQ(stored.Byte(DoorInfoField::carrierLost), 1);
  EXPECT_NEAR(stored.Int32(DoorInfoField::secondsLeft), 3600 - 30, 1);
  EXPECT_EQ(line.Sent(), "");  // no message to a caller who is gone
  // Both lines stay raised after the port is closed; many modems take a dropped DTR as an order to
  // hang up.
  EXPECT_TRUE(line.LastControl().dtr && line.LastControl().rts);
}

TEST_F(CallerKeyTest, CarrierLostWhileWaitingAfterAnEscEndsTheSession) {
  StartRemote();
  uint64_t at = NowMs() + 1000;
  Send(at, "\x1b");
  // Falls inside the wait for the byte after the ESC, so TakeSequenceByte has to notice the loss
  // itself rather than leave it to the next poll.
  line.DropCarrierAt(at + 100);
  ASSERT_EQ(PollUntil(at + 5000), 0);
  EXPECT_EQ(bbs.ReadDoorInfo().Byte(DoorInfoField::carrierLost), 1);
  EXPECT_LT(NowMs(), at + 500);
}

TEST_F(CallerKeyTest, ALocalSessionNeverTouchesThePort) {
  StartRemote();
  // Changed in the live record after a remote start, so the port exists and receives while PollKey
  // takes the session for local.
  DoorInfo.SetFlag(DoorInfoField::localSession, true);
  Send(NowMs(), "x");
  line.DropCarrierAt(NowMs());  // no carrier at all: a local session does not care
  std::vector<uint8_t> keys;
  ASSERT_EQ(PollUntil(NowMs() + 3000, &keys), -1);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(SessionPort->inputCount, 1);  // received, never taken
}

}  // namespace
