/*
 * Plays the sysop chat on a simulated machine with a virtual clock and checks the bytes in the
 * capture file, the bytes sent to the caller and the text on the screen. A test edits the host
 * records, starts the door, scripts the typing, runs the poll loop and reads the capture last.
 * That order matters: start-up takes the records from disk, and the script's times count from the
 * moment the door is up. The last two tests run the whole door instead of the bare poll loop.
 */
#include "door/chat.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "serial/port_core.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;
using platform::sim::ScheduleText;
using platform::sim::ScreenAttribute;
using platform::sim::ScreenRowText;

namespace {

const std::string Greeting = "\r\n\nThis is Sysop, How can I help you?\r\n";
// The ending by F1 or ESC carries no colour code. In ASCII mode the EXIT ending gives the same
// bytes, so a test that must tell the two apart runs in ANSI mode.
const std::string Ending = "\r\n\nEnding Chat.\r\n";
const std::string Esc = "\x1b";
const std::string SysopGreen = Esc + "[32m";
const std::string CallerMagenta = Esc + "[35m";
// "@X02" as the first colour code of the run also sends its background.
const std::string FirstSysopGreen = Esc + "[0m" + SysopGreen;
const std::string ExitEnding = "\r\n\n" + Esc + "[37mEnding Chat.\r\n";
// One erased character: step back, overwrite with a blank, step back again.
const std::string EraseStep = "\b \b";

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

class ChatTest : public ::testing::Test {
 protected:
  // Start writes these records out for the door to read, so changes to them count only when made
  // before it.
  SimBbs bbs;
  platform::sim::ScriptedLine line;
  uint64_t at = 0;  // virtual time of the next scripted key

  void SetUp() override {
    bbs.info.SetFlag(DoorInfoField::captureOn, true);
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ASC", 3);
  }

  // Each start has a capture file of its own.
  void Start(const platform::sim::SimOptions& options = {}) {
    // OpenCaptureFile appends to an existing file, so without this a second Start in a loop would
    // find the earlier case's bytes in front of its own.
    std::filesystem::remove(bbs.dir + "/SXCAP1.CAP");
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
    // Keys are scheduled relative to this, so Start must come before any scripted typing. The
    // extra second puts the first key after start-up.
    at = NowMs() + 1000;
  }

  // A remote session whose caller types on a line behind a 16550A at COM1,
  // through the real serial layer.
  void StartRemote() {
    // A session that is not local makes DoorStartup open the serial port. The UART must be wired
    // as the port's table entry expects, or CheckInterruptRoute halts the start.
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    platform::sim::SimOptions options;
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    com1.line = &line;
    options.uarts.push_back(com1);
    Start(options);
    ASSERT_NE(SessionPort, nullptr);
  }

  // Scripted typing, 20 ms a key, one party after the other.
  void Sysop(const std::string& text) {
    ScheduleText(at, text, 20);
    // Moves past the typing plus a 100 ms pause, so the next party cannot overlap: "hello" and
    // Enter are 6 keys, and the next key comes 220 ms after the first.
    at += 20 * text.size() + 100;
  }
  void SysopKey(uint8_t scan) {
    ScheduleExtendedKey(at, scan);
    at += 100;
  }
  void Caller(const std::string& text) {
    line.SendAt(at, text, 20);
    at += 20 * text.size() + 100;
  }

  // Polls as a waiting loop does until a poll reports a chat begun and
  // ended; answers the exit code, -1 when the door is still running.
  int RunChat() {
    // The chat runs nested inside PollKey, so this outer loop sees it as one long poll and stops
    // once InputInterrupted is set.
    return RunUntilHalt([] {
      do PollKey();
      while (!InputInterrupted);
    });
  }

  std::string Capture() {
    // Closing puts buffered text on disk before it is read. Only the running door's flag is
    // cleared; bbs.info keeps its own, so the next Start captures again.
    CloseCaptureFile();
    DoorInfo.SetFlag(DoorInfoField::captureOn, false);
    return bbs.Capture();
  }

  // The first screen row that begins with the text, 0 when none does.
  static int RowStartingWith(const std::string& text) {
    // Rows count from 1, which leaves 0 free to mean not found. The search from position 0 accepts
    // a match at the row's start alone.
    for (int row = 1; row <= platform::ScreenRows(); ++row)
      if (ScreenRowText(row).rfind(text, 0) == 0) return row;
    return 0;
  }
};

TEST_F(ChatTest, CallerLineIsEchoedAndEmptiedOnEnter) {
  StartRemote();
  SysopKey(ScanF1);
  Caller("hello\r");
  Caller("exit\r");
  ASSERT_EQ(RunChat(), -1);
  EXPECT_FALSE(ChatActive);
  std::string expected = Greeting + "hello\r\n" + "exit\r\n" + "\r\n\nEnding Chat.\r\n";
  EXPECT_EQ(line.Sent(), expected);
  EXPECT_EQ(Capture(), expected);
  // "hello" is on a row of its own, the next line below it.
  bool found = false;
  // Stopping at row 24 keeps row + 1 on a 25-row screen. The blank after "hello" shows that
  // nothing else was written behind the word.
  for (int row = 3; row < 25; ++row)
    if (ScreenRowText(row).rfind("hello ", 0) == 0) {
      found = true;
      EXPECT_EQ(ScreenRowText(row + 1).rfind("exit ", 0), 0u);
    }
  EXPECT_TRUE(found);
}

TEST_F(ChatTest, ColoursChangeWithTheWriterInAnsiMode) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  StartRemote();
  SysopKey(ScanF1);
  Sysop("a");
  Caller("b");
  Sysop("c");
  Sysop("\r");
  Caller("EXit\r");
  ASSERT_EQ(RunChat(), -1);
  // The chat opens in the sysop's colour, and a code goes out only when the writer changes: "c"
  // brings green back, the sysop's Enter sends none, and the caller's "EXit" switches to magenta.
  // That Enter also emptied "abc", so EXIT stands alone on its line.
  std::string expected = Greeting + FirstSysopGreen + "a" + CallerMagenta + "b" + SysopGreen + "c" + "\r\n" +
                         CallerMagenta + "EXit" + "\r\n" + ExitEnding;
  EXPECT_EQ(line.Sent(), expected);
  EXPECT_EQ(Capture(), expected);
  EXPECT_EQ(platform::TextAttr, 0x07);  // the EXIT ending sets grey on black
}

TEST_F(ChatTest, NoColourCodesInAsciiMode) {
  StartRemote();
  SysopKey(ScanF1);
  Sysop("a");
  Caller("b");
  Sysop("c\r");
  Caller("exit\r");
  ASSERT_EQ(RunChat(), -1);
  // Both parties type into one shared line, so "a", "b" and "c" join up whoever sent them.
  EXPECT_EQ(Capture(), Greeting + "abc\r\nexit\r\n" + "\r\n\nEnding Chat.\r\n");
}

// TypeEnter compares the whole line after upper-casing and trims nothing, so one blank before or
// after the word keeps the chat going.
TEST_F(ChatTest, ExitMustStandAloneOnItsLine) {
  struct Case {
    std::string typed;
    bool ends;
  } cases[] = {
      {"exit", true}, {"EXIT", true}, {"eXiT", true}, {" exit", false}, {"exit ", false},
      {"exits", false}, {"exi", false}, {"", false},
  };
  // ANSI mode, where the EXIT ending differs from the F1 ending by its colour code.
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    Start();
    SysopKey(ScanF1);
    Sysop(c.typed + "\r");
    SysopKey(ScanF1);  // ends a chat the line did not end
    ASSERT_EQ(RunChat(), -1);
    EXPECT_FALSE(ChatActive);
    EXPECT_EQ(Capture(), Greeting + FirstSysopGreen + c.typed + "\r\n" + (c.ends ? ExitEnding : Ending));
  }
}

TEST_F(ChatTest, F1AndEscEndTheChat) {
  for (bool esc : {false, true}) {
    SCOPED_TRACE(esc ? "ESC" : "F1");
    Start();
    SysopKey(ScanF1);
    Sysop("bye");
    if (esc)
      Sysop("\x1b");
    else
      SysopKey(ScanF1);
    ASSERT_EQ(RunChat(), -1);
    EXPECT_FALSE(ChatActive);
    EXPECT_TRUE(InputInterrupted);
    // The chat's own loop does not write this ending: SysopChat is entered again with ChatActive
    // already false and takes its first branch.
    EXPECT_EQ(Capture(), Greeting + "bye" + Ending);
    // The key that ends the chat is used up and does not wait for the prompt that follows.
    EXPECT_EQ(platform::sim::KeysWaiting(), 0u);
  }
}

TEST_F(ChatTest, StartClearsThePendingPageAndRedrawsTheName) {
  bbs.info.SetFlag(DoorInfoField::pagePending, true);
  Start();
  // The name starts in its page-pending colour; without this check the later one could pass with
  // no redraw at all.
  ASSERT_EQ(ScreenAttribute(1, 1), 0x9E);
  SysopKey(ScanF1);
  SysopKey(ScanF1);
  ASSERT_EQ(RunChat(), -1);
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::chatStarted), 1);
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::pagePending), 0);
  EXPECT_EQ(ScreenAttribute(1, 1), 0x1F);
}

// SysopChat redraws only with both a name and a visible panel, and each case takes one away. The
// pending page is cleared before that test, so it drops to 0 in both.
TEST_F(ChatTest, NoRedrawWithoutANameOrWithThePanelHidden) {
  struct Case {
    const char* name;
    bool statusLine;
  } cases[] = {{"", true}, {"Someone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs.info.SetString(DoorInfoField::userName, c.name, 30);
    bbs.info.SetFlag(DoorInfoField::statusLineOn, c.statusLine);
    bbs.info.SetFlag(DoorInfoField::pagePending, true);
    Start();
    std::string row1 = ScreenRowText(1);
    uint8_t attribute = ScreenAttribute(1, 1);
    SysopKey(ScanF1);
    SysopKey(ScanF1);
    ASSERT_EQ(RunChat(), -1);
    EXPECT_EQ(DoorInfo.Byte(DoorInfoField::pagePending), 0);
    EXPECT_EQ(ScreenAttribute(1, 1), attribute);
    if (c.statusLine) {
      EXPECT_EQ(ScreenRowText(1), row1);
    }
  }
}

// Backspace erases on screen before it looks at the line, so an empty line still sends one erase
// step. Ctrl-X erases by the line's length, which is nothing when empty.
TEST_F(ChatTest, EditingKeys) {
  struct Case {
    const char* name;
    std::string typed;
    // A TAB fills to the next multiple of 8: after 5 characters it adds 3 blanks, after 8 it adds
    // 8, and from 79 on it is ignored. Keys below 32 without a case of their own are dropped,
    // while 0x7F passes that limit and is echoed.
    std::string echoed;
  } cases[] = {
      {"backspace", "ab\b", "ab" + EraseStep},
      {"backspace on an empty line still erases", "\b", EraseStep},
      {"ctrl-x erases the line", "hello\x18", "hello" + Repeat(EraseStep, 5)},
      {"ctrl-x on an empty line", "\x18", ""},
      {"tab on an empty line", "\t", std::string(8, ' ')},
      {"tab after 5", "abcde\t", "abcde   "},
      {"tab after 8", "abcdefgh\t", "abcdefgh" + std::string(8, ' ')},
      {"tab after 79", std::string(79, 'w') + "\t", std::string(79, 'w')},
      {"other control keys do nothing", "\x01\x02\n\x7f", "\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    SysopKey(ScanF1);
    Sysop(c.typed);
    SysopKey(ScanF1);
    ASSERT_EQ(RunChat(), -1);
    EXPECT_EQ(Capture(), Greeting + c.echoed + Ending);
  }
}

// The erase on screen and the shortening of the line are separate steps; the EXIT ending proves
// the second, as "exitx" would not match.
TEST_F(ChatTest, BackspaceRemovesTheLastCharacterOfTheLine) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  Start();
  SysopKey(ScanF1);
  Sysop("exitx\b\r");  // the line is "exit" again
  ASSERT_EQ(RunChat(), -1);
  EXPECT_FALSE(ChatActive);
  EXPECT_EQ(Capture(), Greeting + FirstSysopGreen + "exitx" + EraseStep + "\r\n" + ExitEnding);
}

TEST_F(ChatTest, WordCarriedToTheNextRowAtColumn80) {
  Start();
  SysopKey(ScanF1);
  // 70 + 1 + 8 makes 79 characters. The ninth "y" would be the 80th, so it is not echoed: the 8
  // shown and the blank are erased in 9 steps, and the whole word starts the next row.
  std::string first = std::string(70, 'x') + " " + std::string(8, 'y');
  Sysop(first + "y" + "zz");
  SysopKey(ScanF1);
  ASSERT_EQ(RunChat(), -1);
  EXPECT_EQ(Capture(), Greeting + first + Repeat(EraseStep, 9) + "\r\n" + std::string(9, 'y') + "zz" + Ending);
  int row = RowStartingWith(std::string(70, 'x'));
  ASSERT_GT(row, 0);
  EXPECT_EQ(ScreenRowText(row), std::string(70, 'x') + std::string(10, ' '));
  EXPECT_EQ(ScreenRowText(row + 1), Padded(std::string(9, 'y') + "zz", 80));
}

// With no space there is no word to carry. The 80th "z" is echoed normally and "q" begins a new
// line, so Ctrl-X sends a single erase step.
TEST_F(ChatTest, EightyCharactersWithoutASpaceStartAnEmptyLine) {
  Start();
  SysopKey(ScanF1);
  Sysop(std::string(80, 'z') + "q\x18");  // Ctrl-X shows what the line holds
  SysopKey(ScanF1);
  ASSERT_EQ(RunChat(), -1);
  EXPECT_EQ(Capture(), Greeting + std::string(80, 'z') + "q" + EraseStep + Ending);
}

TEST_F(ChatTest, RegressionTabToTheLastColumnKeepsTheNextCharacter) {
  // Each length is past the tab stop at 72 or on it, so the TAB adds 8, 5 or 2 blanks and fills
  // the line to exactly 80. TypePrintable then empties it before adding "b".
  for (int before : {72, 75, 78}) {
    SCOPED_TRACE(before);
    Start();
    SysopKey(ScanF1);
    Sysop(std::string(before, 'a') + "\t" + "bc\r");
    Sysop("bc\x18");  // erases exactly what the line holds
    SysopKey(ScanF1);
    ASSERT_EQ(RunChat(), -1);
    // No line break is expected between the blanks and "bc", because the full row has already
    // moved the cursor down.
    EXPECT_EQ(Capture(), Greeting + std::string(before, 'a') + std::string(80 - before, ' ') + "bc" + "\r\n" +
                             "bc" + Repeat(EraseStep, 2) + Ending);
    int row = RowStartingWith(std::string(before, 'a'));
    ASSERT_GT(row, 0);
    EXPECT_EQ(ScreenRowText(row), Padded(std::string(before, 'a'), 80));
    EXPECT_EQ(ScreenRowText(row + 1), Padded("bc", 80));
  }
}

TEST_F(ChatTest, SilenceDuringAChatDoesNotEndTheSession) {
  Start();
  SysopKey(ScanF1);
  // 400 seconds without a key. The chat loop renews LastActivityTick on each pass, which keeps the
  // inactivity limit from running out.
  at += 400 * 1000;
  SysopKey(ScanF1);
  ASSERT_EQ(RunChat(), -1);
  // The closing F1 was due at "at" less 100 ms, so this shows the clock really ran through the
  // silence.
  EXPECT_GE(NowMs(), at - 200);
  EXPECT_EQ(Capture(), Greeting + Ending);
}

TEST_F(ChatTest, TimeRunningOutEndsTheSessionInTheChat) {
  bbs.info.SetInt32(DoorInfoField::secondsLeft, 200);
  Start();
  SysopKey(ScanF1);
  // No key ends this chat, so it waits until the 200 seconds are gone. The door then halts with
  // code 0 from within the chat loop, which is why ChatActive is still set.
  ASSERT_EQ(RunChat(), 0);
  EXPECT_TRUE(ChatActive);
  // Read back from disk, where DoorShutdown stores the record with the time left.
  DoorInfoRecord written = bbs.ReadDoorInfo();
  EXPECT_EQ(written.Byte(DoorInfoField::chatStarted), 1);
  EXPECT_LE(written.Int32(DoorInfoField::secondsLeft), 0);
}

TEST_F(ChatTest, SysopKeysWorkInsideTheChat) {
  Start();
  SysopKey(ScanF1);
  SysopKey(ScanAltA);
  SysopKey(ScanF10);
  Sysop("still here");
  SysopKey(ScanF1);
  ASSERT_EQ(RunChat(), -1);
  EXPECT_FALSE(ChatActive);
  EXPECT_EQ(GraphicsMode, "ANS");
  EXPECT_EQ(DoorInfo.Byte(DoorInfoField::statusLineOn), 0);
  EXPECT_EQ(ScreenAttribute(1, 1), 0);
  // Alt-A turns ANSI on mid-chat, yet no colour code appears: the opening one was skipped in ASCII
  // mode, and the writer never changes afterwards.
  EXPECT_EQ(Capture(), Greeting + "still here" + Ending);
}

// The whole door: F1 at the pager's reason prompt.
TEST_F(ChatTest, ChatFromTheReasonPromptReturnsTheTextTypedBeforeIt) {
  bbs.info.SetFlag(DoorInfoField::pagePending, true);
  bbs.Write();
  StartSimDoor(bbs);
  // Start is not used here, so the times hang on a local base instead of "at".
  uint64_t t = NowMs() + 1000;
  ScheduleText(t, "help", 20);
  // "help" is complete by t + 60, so F1 interrupts a prompt that already holds it. No Enter
  // follows the chat: the page can only go ahead if the prompt hands back that text.
  ScheduleExtendedKey(t + 200, ScanF1);
  ScheduleText(t + 400, "hi there\r", 20);
  ScheduleExtendedKey(t + 800, ScanF1);
  ASSERT_EQ(RunDoor(), 0);
  std::string capture = bbs.Capture();
  size_t reason = capture.find("Reason: help");
  size_t chat = capture.find(Greeting + "hi there\r\n" + Ending);
  size_t paging = capture.find("Paging op!");
  ASSERT_NE(reason, std::string::npos) << capture;
  ASSERT_NE(chat, std::string::npos) << capture;
  ASSERT_NE(paging, std::string::npos) << capture;
  EXPECT_LT(reason, chat);
  EXPECT_LT(chat, paging);
  // The page ran on the reason typed before the chat.
  EXPECT_EQ(capture.find("No reason!"), std::string::npos);
  DoorInfoRecord written = bbs.ReadDoorInfo();
  EXPECT_EQ(written.Byte(DoorInfoField::chatStarted), 1);
  EXPECT_EQ(written.Byte(DoorInfoField::pagePending), 0);
}

TEST_F(ChatTest, ChatBytesInTheCaptureFileOfAnAnsiSession) {
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, "ANS", 3);
  bbs.Write();
  StartSimDoor(bbs);
  uint64_t t = NowMs() + 1000;
  ScheduleText(t, "x", 20);
  ScheduleExtendedKey(t + 200, ScanF1);
  ScheduleText(t + 400, "ok\r", 20);
  ScheduleText(t + 600, "exit\r", 20);
  ASSERT_EQ(RunDoor(), 0);
  std::string capture = bbs.Capture();
  // The logo already sent a background, so the sysop colour is the foreground alone.
  std::string chat = Greeting + SysopGreen + "ok\r\n" + "exit\r\n" + ExitEnding;
  // Searching with the "x" in front shows that the greeting follows the interrupted input
  // directly, with no bytes between.
  EXPECT_NE(capture.find("x" + chat), std::string::npos) << capture;
  EXPECT_EQ(bbs.ReadDoorInfo().Byte(DoorInfoField::chatStarted), 1);
}

}  // namespace
