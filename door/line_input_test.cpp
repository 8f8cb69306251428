/*
 * Types scheduled local keys into ReadLine on the simulated machine and checks both the line it
 * returns and the capture file, which records the echo. Start writes the records and removes the
 * old capture, so settings in bbs come before it. The last test calls EditLine directly for its
 * length limits and to show that its argument stays unchanged.
 */
#include "door/line_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleText;

namespace {

// Each character takes a step back, a blank over it and another step back, as the cursor ends up
// after the blank.
std::string Erase(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "\b \b";
  return text;
}

class LineInputTest : public ::testing::Test {
 protected:
  SimBbs bbs;

  void SetUp() override {
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
    bbs.info.SetFlag(DoorInfoField::captureOn, true);
  }

  void Start() {
    // Opening a capture appends to an existing file, so text from the previous case would
    // otherwise stay in front.
    std::filesystem::remove(bbs.dir + "/SXCAP1.CAP");
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs));
  }

  // ReadLine to its end; the line typed and what went to the caller.
  std::string Read(uint8_t maxLength, std::string& capture) {
    ShortString line;
    int code = RunUntilHalt([&] { line = ReadLine(maxLength); });
    EXPECT_EQ(code, -1);
    CloseCaptureFile();
    capture = bbs.Capture();
    return line.Str();
  }
};

TEST_F(LineInputTest, EditingKeys) {
  // The literal "\x18" "de" is split because a hex escape takes in all the hex digits that follow.
  // In the last case 55 of the 56 x's are kept, the backspace leaves 54, and y makes 55 again.
  struct Case {
    const char* name;
    std::string keys;
    uint8_t maxLength;
    std::string line;
    std::string capture;
  } cases[] = {
      {"Enter on an empty line", "\r", 55, "", "\r\n"},
      {"plain text", "abc\r", 55, "abc", "abc\r\n"},
      {"BS on an empty line", "\b\bab\r", 55, "ab", "ab\r\n"},
      {"BS removes the last", "ab\bc\r", 55, "ac", "ab\b \bc\r\n"},
      {"Ctrl-X after three", "abc\x18" "de\r", 55, "de", "abc" + Erase(3) + "de\r\n"},
      {"Ctrl-X on an empty line", "\x18x\r", 55, "x", "x\r\n"},
      {"TAB, LF, ESC and other controls add nothing", "a\tb\n\x1b\x01\x7f\r", 55, "ab\x7f", "ab\x7f\r\n"},
      {"high characters are printable", "\x80\xef\xff\r", 55, "\x80\xef\xff", "\x80\xef\xff\r\n"},
      {"at the limit", "abcd\r", 3, "abc", "abc\r\n"},
      {"limit 0 takes nothing", "abc\b\r", 0, "", "\r\n"},
      {"the 56th character is dropped, BS makes room",
       std::string(56, 'x') + "\by\r", 55, std::string(54, 'x') + "y",
       std::string(55, 'x') + "\b \by\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ScheduleText(NowMs() + 1000, c.keys);
    std::string capture;
    EXPECT_EQ(Read(c.maxLength, capture), c.line);
    EXPECT_EQ(capture, c.capture);
    // Leftover keys would be typed into the next case.
    EXPECT_EQ(platform::sim::KeysWaiting() + platform::sim::KeysScheduled(), 0u);
  }
}

TEST_F(LineInputTest, ALocalCursorKeyAddsNothing) {
  Start();
  ScheduleText(NowMs() + 1000, "a");
  // A cursor key polls as 0 and raises no interruption, so reading goes on.
  ScheduleExtendedKey(NowMs() + 1100, ScanUp);
  ScheduleText(NowMs() + 1200, "b\r");
  std::string capture;
  EXPECT_EQ(Read(55, capture), "ab");
  EXPECT_EQ(capture, "ab\r\n");
}

TEST_F(LineInputTest, AMacroEndsTheLineWithWhatWasTyped) {
  bbs.config.SetString(SysopMacroOffset(1), "@X07[macro]", HostConfigField::sysopMacroCapacity);
  Start();
  ScheduleText(NowMs() + 1000, "ab");
  ScheduleExtendedKey(NowMs() + 1100, ScanShiftF1);
  ScheduleText(NowMs() + 1200, "cd\r");
  std::string capture;
  EXPECT_EQ(Read(55, capture), "ab");
  EXPECT_EQ(capture, "ab[macro]");  // no line end
  // "c", "d" and Enter are still to come, since ReadLine returned in the poll that sent the macro.
  EXPECT_EQ(platform::sim::KeysScheduled() + platform::sim::KeysWaiting(), 3u);
}

TEST_F(LineInputTest, AChatEndsTheLineWithWhatWasTypedBeforeIt) {
  Start();
  ScheduleText(NowMs() + 1000, "ab");
  ScheduleExtendedKey(NowMs() + 1100, ScanF1);
  // Typed during the chat, so it must not turn up in the line.
  ScheduleText(NowMs() + 1200, "zz");
  ScheduleExtendedKey(NowMs() + 1500, ScanF1);
  std::string capture;
  EXPECT_EQ(Read(55, capture), "ab");
  EXPECT_FALSE(ChatActive);
  EXPECT_NE(capture.find("Ending Chat."), std::string::npos) << capture;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(capture.rfind("ab", 0), 0u) << capture;
}

TEST(EditLine, ReturnsTheNewLineWithoutTouchingTheOld) {
  SimBbs bbs;
  bbs.Write();
  ASSERT_TRUE(StartDoorOnly(bbs));
  ShortString line = "abc";
  ShortString edited;
  // EditLine echoes through the door's output, so it runs in a started door.
  ASSERT_EQ(RunUntilHalt([&] { edited = EditLine(line, 'd', 3); }), -1);
  EXPECT_EQ(edited, "abc");
  ASSERT_EQ(RunUntilHalt([&] { edited = EditLine(line, 8, 3); }), -1);
  EXPECT_EQ(edited, "ab");
  EXPECT_EQ(line, "abc");
  // 255 is the most a length byte can count; the limit has to refuse the key before it is
  // appended.
  ShortString full(std::string(255, 'q'));
  ASSERT_EQ(RunUntilHalt([&] { edited = EditLine(full, 'r', 255); }), -1);
  EXPECT_EQ(edited.Length(), 255);
  EXPECT_EQ(edited[254], 'q');
}

}  // namespace
