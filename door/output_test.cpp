/*
 * Drives the door's output routines on a simulated machine and compares what they leave behind:
 * bytes in the capture file, cells in video memory, and bytes on a simulated serial line. The
 * basic fixture runs a local session, so nothing reaches a port and the capture file stands for
 * what the caller is sent. A derived fixture puts a UART and a line behind the same code, and a
 * third starts a door and schedules keys for the pause prompt. The routines share globals
 * (LocalCol, LocalRow, TextAttr, RemoteBackground, LastVisibleCount), so tests set those they
 * depend on before the call and check them after it.
 */
#include "door/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "screen/screen_writer.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"
#include "support/sim_door.h"

namespace {

using platform::sim::ScreenAttribute;
using platform::sim::ScreenCharacter;
using platform::sim::ScreenRowText;

// A std::string rather than a literal, so that Esc + "[0m" concatenates; two literals cannot be
// added.
const std::string Esc = "\x1b";

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Escapes control bytes so that a failed comparison can be read. Both sides of a comparison must
// go through it.
std::string Printable(const std::string& bytes) { return testing::PrintToString(bytes); }

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    ResetDoorRuntime();
    ScreenInit();
    // With this flag set SendRemoteBytes skips the port but still writes the capture, which is how
    // these tests see the outgoing bytes.
    DoorInfo.SetFlag(DoorInfoField::localSession, true);
    // ColourCode returns at once unless the mode is an ANSI one, so colour tests need this; tests
    // of the plain mode override it.
    GraphicsMode = "ANS";
  }

  void TearDown() override {
    // CaptureFile is a global and outlives the fixture, so a file left open here would still be
    // open in the next test.
    if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  }

  // May be called repeatedly, as the table loops do: a file still open from the previous case is
  // closed before the name is created again. A failed ASSERT leaves only this helper, not the
  // calling test.
  void CaptureOn() {
    DoorInfo.SetFlag(DoorInfoField::captureOn, true);
    if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
    ASSERT_EQ(platform::CreateTextFile(CaptureFile, ShortString(bbs_.dir + "/TEST.CAP")), platform::DosOk);
  }

  // What the caller was sent so far.
  std::string Captured() {
    // Written text may still sit in the file's buffer; without the flush the read could miss its
    // end.
    EXPECT_EQ(platform::FlushTextFile(CaptureFile), platform::DosOk);
    return bbs_.ReadFile("TEST.CAP");
  }

  // Starts the capture afresh (the file is truncated).
  void ClearCapture() {
    // Needs an open capture file, so CaptureOn must come first.
    platform::CloseTextFile(CaptureFile);
    ASSERT_EQ(platform::CreateTextFile(CaptureFile, ShortString(bbs_.dir + "/TEST.CAP")), platform::DosOk);
  }

  void StatusLineOn() {
    // Flag and window are set together: text then lives in screen rows 3 to 25, and row 1 of the
    // window is row 3 of the screen.
    DoorInfo.SetFlag(DoorInfoField::statusLineOn, true);
    platform::SetWindow(1, 3, 80, 25);
  }

  SimBbs bbs_;
};

// One coded text with the colour state before it, the bytes it must send and the colour state it
// must leave.
struct ColourCase {
  const char* name;
  const char* text;
  int cutTo;  // the text's length is cut to this after it is stored; -1 keeps it
  // Both 0 and ' ' differ from every code character, so after either the next background goes out;
  // ' ' is what a bright foreground leaves.
  char remoteBackground;
  uint8_t attribute;
  std::string sent;
  uint8_t attributeAfter;
  char remoteBackgroundAfter;
};

// For "@X1F" on 0x07, background 1 gives (0x07 & 0x8F) | 0x10 = 0x17, and foreground 15 gives
// (0x17 & 0x70) | 0x0F = 0x1F. A foreground keeps only the background bits, so it drops blink:
// 0x9E with colour 5 becomes 0x15. Colours from 10 up forget the sent background; colour 9 does
// not, so "@X09" leaves '0'.
TEST_F(OutputTest, ColourCodesInAnsiMode) {
  const ColourCase cases[] = {
      {"first code sends its background", "@X1F", -1, 0, 0x07, Esc + "[0;34;44m" + Esc + "[0;1m", 0x1F, ' '},
      {"small x", "@x07", -1, 0, 0x1E, Esc + "[0m" + Esc + "[37m", 0x07, '0'},
      {"small foreground is no code", "@X0a", -1, 0, 0x1E, Esc + "[0m", 0x0E, '0'},
      {"same background is not sent again", "@X08@X07", -1, 0, 0x1E,
       Esc + "[0m" + Esc + "[1;30m" + Esc + "[37m", 0x07, '0'},
      {"bright foreground forces the background", "@X1F@X1E", -1, 0, 0x07,
       Esc + "[0;34;44m" + Esc + "[0;1m" + Esc + "[0;34;44m" + Esc + "[1;33m", 0x1E, ' '},
      {"kept background", "@X1C", -1, '1', 0x17, Esc + "[1;31m", 0x1C, ' '},
      {"no background code", "@XZ5", -1, 0, 0x1E, Esc + "[35m", 0x15, 0},
      {"neither is a code", "@X9Z", -1, '3', 0x1E, "", 0x1E, '3'},
      {"foreground clears blink", "@X15", -1, '1', 0x9E, Esc + "[35m", 0x15, '1'},
      {"background keeps blink and foreground", "@X2Z", -1, 0, 0x87, Esc + "[0;34;42m", 0xA7, '2'},
      {"every background", "@X30@X40@X50@X60@X70", -1, 0, 0x07,
       Esc + "[0;34;46m" + Esc + "[30m" + Esc + "[0;34;41m" + Esc + "[30m" + Esc + "[0;34;45m" + Esc + "[30m" +
           Esc + "[0;34;43m" + Esc + "[30m" + Esc + "[0;34;47m" + Esc + "[30m",
       0x70, '7'},
      {"foregrounds 1 to 9", "@X01@X02@X03@X04@X05@X06@X09", -1, '0', 0x07,
       Esc + "[34m" + Esc + "[32m" + Esc + "[36m" + Esc + "[31m" + Esc + "[35m" + Esc + "[33m" + Esc + "[1;34m",
       0x09, '0'},
      // After a bright code the same background goes out again.
      {"bright foregrounds", "@X0A@X0B@X0D", -1, '0', 0x07,
       Esc + "[1;32m" + Esc + "[0m" + Esc + "[1;36m" + Esc + "[0m" + Esc + "[1;35m", 0x0D, ' '},
      // A code cut off by the end of the text uses only what is inside it;
      // the bytes stored beyond the length must not be read.
      {"cut after the background", "@X1F", 3, 0, 0x07, Esc + "[0;34;44m", 0x17, '1'},
      {"cut after the X", "@X1F", 2, 0, 0x07, "", 0x07, 0},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureOn();
    ClearCapture();
    ShortString text(c.text);
    // "@X1F" cut to 3 hands ColourCode '1' and 0, so just the background acts; cut to 2 it hands
    // over 0 and 0, and nothing is sent.
    if (c.cutTo >= 0) text.SetLength(c.cutTo);
    RemoteBackground = c.remoteBackground;
    platform::TextAttr = c.attribute;
    // A column other than 1, so that both an advance and a reset to the row's start would be
    // noticed.
    LocalCol = 5;
    WriteCoded(text);
    EXPECT_EQ(Printable(Captured()), Printable(c.sent));
    EXPECT_EQ(platform::TextAttr, c.attributeAfter);
    EXPECT_EQ(RemoteBackground, c.remoteBackgroundAfter);
    EXPECT_EQ(LocalCol, 5) << "a colour code shows nothing";
    EXPECT_EQ(LastVisibleCount, 0);
  }
}

// ColourCode does nothing in this mode, yet WriteCoded still skips the four characters of the
// code, so they are neither shown nor counted.
TEST_F(OutputTest, ColourCodesInAsciiModeSendNothing) {
  CaptureOn();
  GraphicsMode = "ASC";
  platform::TextAttr = 0x07;
  WriteCoded("@X1Eab");
  EXPECT_EQ(Captured(), "ab");
  // Colour codes leave the local attribute alone as well, not just the caller's stream.
  EXPECT_EQ(platform::TextAttr, 0x07);
  EXPECT_EQ(RemoteBackground, 0);
  EXPECT_EQ(ScreenRowText(1).substr(0, 3), "ab ");
  EXPECT_EQ(LastVisibleCount, 2);
}

// Each cell keeps the attribute in force when it was stored: the second code colours the "y" and
// leaves "hi" at 0x1F.
TEST_F(OutputTest, ColouredTextReachesVideoMemory) {
  WriteCoded("@X1Fhi@X0Ey");
  EXPECT_EQ(ScreenRowText(1).substr(0, 4), "hiy ");
  EXPECT_EQ(ScreenAttribute(1, 1), 0x1F);
  EXPECT_EQ(ScreenAttribute(1, 2), 0x1F);
  EXPECT_EQ(ScreenAttribute(1, 3), 0x0E);
  EXPECT_EQ(LocalCol, 4);
  EXPECT_EQ(LastVisibleCount, 3);
}

// A text, what must appear both on screen and in the capture, and the count expected in
// LastVisibleCount.
struct TokenCase {
  const char* text;
  std::string shown;
  uint8_t visible;
};

// A token runs to the next "@", a space or the end of the text, and the space belongs to it: "see
// @home now" counts 4 + 6 + 3 = 13. With ":A" or ":B" inside, it is cut at its first colon and
// closed again, so "@NAME:A20@" becomes the six characters "@NAME@"; "@TIME:12@" has neither and
// stays whole.
TEST_F(OutputTest, TokensArePrintedInCapitals) {
  const TokenCase cases[] = {
      {"see @home now", "see @HOME now", 13},
      {"@NAME:A20@", "@NAME@", 6},
      {"@name:b5@x", "@NAME@x", 7},
      {"@TIME:12@", "@TIME:12@", 9},
      {"@t:1:a@", "@T@", 3},  // the cut is at the first ":"
      {"@CLS ", "@CLS ", 5},
      {"a@", "a@", 2},
      {"@", "@", 1},
      {"@ab", "@AB", 3},
      {"@@z", "@@z", 3},
      {"@\xe9t\xfc@", "@\xe9T\xfc@", 5},  // only a to z change
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    CaptureOn();
    ClearCapture();
    // Clears the previous case's text, which could otherwise stand behind a shorter one and spoil
    // the row check.
    platform::ClearWindow();
    LocalCol = 1;
    LocalRow = 1;
    WriteCoded(c.text);
    // The extra blank proves that nothing was shown after the expected text.
    EXPECT_EQ(ScreenRowText(1).substr(0, c.shown.size() + 1), c.shown + " ");
    EXPECT_EQ(Captured(), c.shown);
    EXPECT_EQ(LastVisibleCount, c.visible);
    EXPECT_EQ(LocalCol, static_cast<int>(c.shown.size()) + 1);
  }
}

// Unlike colour codes, the clear token does not look at the graphics mode, so the sequence goes
// out in "ASC" too. "@CLS:A@" is cut to "@CLS@" before the comparison and therefore also clears.
TEST_F(OutputTest, ClearScreenTokenClearsInBothModes) {
  struct Case {
    const char* text;
    const char* mode;
    bool statusLine;
  };
  const Case cases[] = {
      {"@CLS@", "ANS", false}, {"@cls@", "ANS", false}, {"@CLS@", "ASC", false},
      {"@Cls@", "ASC", true},  {"@CLS:A@", "ANS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.mode);
    // Cases change the mode and the window, so each one starts from a new setup instead of what
    // the last one left.
    SetUp();
    CaptureOn();
    if (c.statusLine) StatusLineOn();
    GraphicsMode = c.mode;
    platform::TextAttr = 0x07;
    WriteCoded("@X1Ftext");  // coloured cells to be cleared
    ClearCapture();
    // Moves the position away from the corner, so the checks below show that the token itself
    // brought it back.
    LocalCol = 30;
    LocalRow = 10;
    WriteCoded(c.text);
    EXPECT_EQ(Printable(Captured()), Printable(Esc + "[2J"));
    int top = c.statusLine ? 3 : 1;
    EXPECT_EQ(ScreenRowText(top), std::string(80, ' '));
    // Cleared cells take the current attribute: 0x1F after the colour code in "ANS", 0x07 in
    // "ASC", where the code had no effect.
    EXPECT_EQ(ScreenAttribute(top, 1), platform::TextAttr);
    EXPECT_EQ(LocalCol, 1);
    EXPECT_EQ(LocalRow, top);
    EXPECT_EQ(LastVisibleCount, 0);
    // The cursor is placed at the door's position and shown.
    EXPECT_EQ(platform::Video().cursorRow, top - 1);
    EXPECT_EQ(platform::Video().cursorColumn, 0);
    EXPECT_FALSE(platform::Video().CursorHidden());
    // Closes this case's capture before the next SetUp. The run of TearDown after the test then
    // finds no open file, which its check allows for.
    TearDown();
  }
}

// Three characters from column 10 leave LocalCol at 13. The video position counts from 0, so the
// cursor is expected at column 12 and row 3.
TEST_F(OutputTest, WriteCodedPlacesAndShowsTheCursorAtTheEnd) {
  LocalCol = 10;
  LocalRow = 4;
  WriteCoded("abc");
  EXPECT_EQ(platform::Video().cursorColumn, 12);
  EXPECT_EQ(platform::Video().cursorRow, 3);
  EXPECT_EQ(platform::Video().cursorStart, 6);
  EXPECT_EQ(platform::Video().cursorEnd, 7);
  EXPECT_EQ(ScreenCharacter(4, 10), 'a');
}

TEST_F(OutputTest, CursorHelpers) {
  HideCursor();
  EXPECT_EQ(platform::Video().cursorStart, 0x20);
  EXPECT_EQ(platform::Video().cursorEnd, 0x00);
  EXPECT_TRUE(platform::Video().CursorHidden());
  ShowCursor();
  EXPECT_EQ(platform::Video().cursorStart, 0x06);
  EXPECT_EQ(platform::Video().cursorEnd, 0x07);
  PlaceCursor(80, 25);
  EXPECT_EQ(platform::Video().cursorColumn, 79);
  EXPECT_EQ(platform::Video().cursorRow, 24);
  // The console counts from 1 and the video registers from 0, hence 80 and 25 here against 79 and
  // 24 above.
  EXPECT_EQ(platform::CursorColumn(), 80);
  EXPECT_EQ(platform::CursorRow(), 25);
}

// The 80th character takes LocalCol to 81, which already moves to row 2, column 1; the carriage
// return then moves on to row 3, and the line feed does nothing. Row 2 stays empty.
TEST_F(OutputTest, FullRowThenLineEndLeavesAnEmptyRow) {
  CaptureOn();
  std::string row(80, 'r');
  WriteCodedLine(ShortString(row));
  EXPECT_EQ(LocalRow, 3);
  EXPECT_EQ(LocalCol, 1);
  EXPECT_EQ(ScreenRowText(1), row);
  EXPECT_EQ(ScreenRowText(2), std::string(80, ' '));
  EXPECT_EQ(Captured(), row + "\r\n");
}

// From column 75 there is room for 81 - 75 = 6 characters, so "012345" fills the row. The wrap
// writes one line end and sets LocalRow to 26; being below the window then writes a second and
// puts it back to 25. The text ends up on row 23, with row 24 blank.
TEST_F(OutputTest, WrapOnTheBottomRowScrollsTwice) {
  // The console cursor stands on the bottom row, as a previous WriteCoded
  // would have left it.
  LocalRow = 25;
  LocalCol = 75;
  // Line ends are written at the console cursor, which setting LocalRow and LocalCol does not
  // move; it must stand on the bottom row for them to scroll.
  PlaceCursor(75, 25);
  WriteCoded("0123456789");
  EXPECT_EQ(ScreenRowText(23).substr(74), "012345");
  EXPECT_EQ(ScreenRowText(24), std::string(80, ' '));
  EXPECT_EQ(ScreenRowText(25).substr(0, 5), "6789 ");
  EXPECT_EQ(LocalRow, 25);
  EXPECT_EQ(LocalCol, 5);
}

// Here the carriage return takes LocalRow to 26 without a wrap, so there is one line end and one
// scroll, and "top" lands on row 24.
TEST_F(OutputTest, LineEndBelowTheWindowScrolls) {
  LocalRow = 25;
  PlaceCursor(1, 25);
  WriteCoded("top\r\nnext");
  EXPECT_EQ(ScreenRowText(24).substr(0, 4), "top ");
  EXPECT_EQ(ScreenRowText(25).substr(0, 5), "next ");
  EXPECT_EQ(LocalRow, 25);
}

// Below the window PutLocalBytes stores one character at a time, so the position is put right
// after the "a". A longer run would have left "bc" on row 26 too.
TEST_F(OutputTest, PositionBelowTheWindowComesBackAfterOneCharacter) {
  LocalRow = 26;
  LocalCol = 1;
  PlaceCursor(1, 25);
  PutLocal(ShortString("abc"));
  EXPECT_EQ(ScreenCharacter(26, 1), 'a');  // stored where the position stood
  EXPECT_EQ(ScreenRowText(25).substr(0, 3), "bc ");
  EXPECT_EQ(LocalRow, 25);
  EXPECT_EQ(LocalCol, 3);
}

// The carriage return does the whole move to the next row and the line feed does nothing, so the
// pair moves down one row. In "abc\b\bX" the position goes from 4 back to 2, X lands there, and
// column 3 follows.
TEST_F(OutputTest, PutLocalControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    int col, row;
    std::string rowOne;
    int colAfter, rowAfter;
  };
  const Case cases[] = {
      {"line feed shows nothing", "a\nb", 1, 1, "ab ", 3, 1},
      {"carriage return", "ab\rc", 1, 1, "ab ", 2, 2},
      {"backspace erases to the left", "abc\b", 1, 1, "ab  ", 3, 1},
      {"other control bytes show as glyphs", "\x07\x1b", 1, 1, "\x07\x1b ", 3, 1},
      {"backspace then text", "abc\b\bX", 1, 1, "aX  ", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ClearWindow();
    LocalCol = static_cast<uint8_t>(c.col);
    LocalRow = static_cast<uint8_t>(c.row);
    PutLocal(ShortString(c.text));
    EXPECT_EQ(ScreenRowText(1).substr(0, c.rowOne.size()), c.rowOne);
    EXPECT_EQ(LocalCol, c.colAfter);
    EXPECT_EQ(LocalRow, c.rowAfter);
  }
  EXPECT_EQ(platform::sim::Beeps(), 0) << "coded BEL is a glyph locally";
}

// The first backspace blanks X and returns to column 1. The second has nowhere to go and blanks
// the same cell, so Y is stored in column 1.
TEST_F(OutputTest, BackspaceAtColumnOneKeepsColumnOnScreen) {
  CaptureOn();
  WriteCoded("top");
  LocalRow = 2;
  LocalCol = 1;
  PutLocal(ShortString("X\b\bY"));
  EXPECT_EQ(LocalCol, 2);
  EXPECT_EQ(LocalRow, 2);
  EXPECT_EQ(ScreenRowText(2).substr(0, 2), "Y ");
  EXPECT_EQ(ScreenRowText(1).substr(0, 4), "top ") << "the row above is untouched";
  // The caller is sent the backspaces as they are.
  EXPECT_EQ(Printable(Captured()), Printable("topX\b\bY"));
}

// A backspace in a text is captured as one byte, while EraseChars captures the three bytes of each
// step. In "end@" with its line end, the "@" is no longer last, so it opens a token holding the
// carriage return and line feed, which is printed unchanged.
TEST_F(OutputTest, CaptureHoldsEverythingTheCallerIsSent) {
  CaptureOn();
  WriteCoded("@X1Fa\bb");
  WriteRaw("raw\b");
  EraseChars(2);
  WriteRawLine("line");
  WriteCodedLine("end@");
  std::string expected = Esc + "[0;34;44m" + Esc + "[0;1m" + "a\bb" + "raw\b" + "\b \b\b \b" + "line\r\n" + "end@\r\n";
  EXPECT_EQ(Printable(Captured()), Printable(expected));
}

// A ShortString holds 255 characters: 254 of text plus the carriage return fill it, and the line
// feed is dropped.
TEST_F(OutputTest, LineEndIsCutAtTheCapacity) {
  CaptureOn();
  GraphicsMode = "ASC";
  std::string text(254, 'q');
  WriteRawLine(ShortString(text));
  EXPECT_EQ(Captured(), text + "\r");
}

TEST_F(OutputTest, CaptureOffWritesNothing) {
  CaptureOn();
  // The file stays open, so Captured can still read it; just the flag stops the writes.
  DoorInfo.SetFlag(DoorInfoField::captureOn, false);
  WriteCoded("@X1Fhidden");
  WriteRaw("raw");
  EXPECT_EQ(Captured(), "");
  EXPECT_EQ(ScreenRowText(1).substr(0, 6), "hidden");
}

TEST_F(OutputTest, FailedCaptureWriteEndsThroughTheIoErrorExit) {
  DoorInfo.SetFlag(DoorInfoField::captureOn, true);  // but no file open
  // The failing write ends the program through CheckIo, so the call runs inside RunUntilHalt,
  // which hands back the exit code.
  int exitCode = platform::sim::RunUntilHalt([] { SendRemote("x"); });
  EXPECT_EQ(exitCode, platform::DosFileNotOpen);
  EXPECT_NE(platform::sim::ReportedText().find("I/O error 103"), std::string::npos);
}

// The escape sequence is split over two calls: the interpreter stays in its Parameters state in
// between, and the unfinished part takes no column. Joined, "1;33" gives bright yellow, 0x0E.
TEST_F(OutputTest, RawOutputRendersThroughTheInterpreter) {
  CaptureOn();
  platform::TextAttr = 0x07;
  WriteRaw(ShortString("ab" + Esc + "[1;3"));
  EXPECT_EQ(AnsiMode, AnsiState::Parameters);
  EXPECT_EQ(LocalCol, 3);
  WriteRaw("3mc");
  EXPECT_EQ(ScreenRowText(1).substr(0, 4), "abc ");
  EXPECT_EQ(ScreenAttribute(1, 3), 0x0E);
  EXPECT_EQ(LocalCol, 4);
  EXPECT_EQ(LocalRow, 1);
  EXPECT_EQ(Printable(Captured()), Printable("ab" + Esc + "[1;33mc"));
}

// After "one" and its line end the cursor is on row 2 of the window, and 2 + 3 - 1 = 4 is the
// screen row that LocalRow must hold.
TEST_F(OutputTest, RawOutputRowCountsFromTheScreenTop) {
  StatusLineOn();
  WriteRawLine("one");
  WriteRaw("tw");
  EXPECT_EQ(ScreenRowText(3).substr(0, 4), "one ");
  EXPECT_EQ(LocalRow, 4);
  EXPECT_EQ(LocalCol, 3);
  // Coded output goes on where raw output left off.
  WriteCoded("o");
  EXPECT_EQ(ScreenRowText(4).substr(0, 4), "two ");
}

// EraseChars works at the console cursor, which WriteRaw left at column 6: three steps bring it to
// column 3. The erasing happens on row 1 even though LocalRow says 7.
TEST_F(OutputTest, EraseCharsStepsBackOnBothSides) {
  CaptureOn();
  WriteRaw("hello");
  ClearCapture();
  LocalRow = 7;  // EraseChars leaves the row alone
  EraseChars(3);
  EXPECT_EQ(Printable(Captured()), Printable(Repeat("\b \b", 3)));
  EXPECT_EQ(ScreenRowText(1).substr(0, 6), "he    ");
  EXPECT_EQ(platform::CursorColumn(), 3);
  EXPECT_EQ(LocalCol, 3);
  EXPECT_EQ(LocalRow, 7);
  EraseChars(0);
  EXPECT_EQ(Captured(), Repeat("\b \b", 3));
}

struct WrapCase {
  const char* name;
  std::string line;
  bool wrapped;
  std::string after;
  // How many erase steps go out: the length of the carried word when the line wraps, 0 otherwise.
  int eraseSteps;
};

// Lines up to 79 characters are left alone. At 80, with the last space at index 69, 80 - 1 - 69 =
// 10 characters are erased and kept as the new line. A line ending in a space, or without one, has
// no word to carry: it is emptied and the answer is false.
TEST_F(OutputTest, WrapChatLine) {
  std::string seventy = std::string(69, 'a') + " ";  // last space at position 70
  const WrapCase cases[] = {
      {"short line", std::string(79, 'a'), false, std::string(79, 'a'), 0},
      {"space at 70", seventy + "bcdefghijk", true, "bcdefghijk", 10},
      {"ends in a space", std::string(79, 'a') + " ", false, "", 0},
      {"no space", std::string(80, 'a'), false, "", 0},
      {"space at 1", std::string(" ") + std::string(79, 'z'), true, std::string(79, 'z'), 79},
      // After a TAB the line may pass 80: the whole partial word moves on.
      {"past 80 after a tab", std::string(82, 'a') + " " + "xy", true, "xy", 2},
      {"past 80, space before 80", std::string(70, 'a') + " " + std::string(14, 'w'), true, std::string(14, 'w'), 14},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureOn();
    ClearCapture();
    ShortString line(c.line);
    EXPECT_EQ(WrapChatLine(line), c.wrapped);
    EXPECT_EQ(line.Str(), c.after);
    EXPECT_EQ(Printable(Captured()), Printable(Repeat("\b \b", c.eraseSteps)));
  }
}

// Widths are clamped to 0 to 50 before anything else. A text that is too long keeps its left end
// in both functions, so right alignment turns "abcdefgh" into "abcde" at width 5.
TEST(AlignTest, PadsAndCuts) {
  struct Case {
    const char* name;
    bool right;
    std::string text;
    int width;
    std::string result;
  };
  const Case cases[] = {
      {"right cuts a long text", true, "abcdefgh", 5, "abcde"},
      {"left pads", false, "ab", 4, "ab  "},
      {"right pads", true, "ab", 4, "  ab"},
      {"left cuts", false, "abcdefgh", 3, "abc"},
      {"exact", true, "abc", 3, "abc"},
      {"left width 0", false, "abc", 0, ""},
      {"left width above 50", false, "x", 60, std::string("x") + std::string(49, ' ')},
      {"right width above 50", true, "x", 60, std::string(49, ' ') + "x"},
      {"right long text above 50", true, std::string(70, 'y'), 70, std::string(50, 'y')},
      {"negative width", true, "abc", -3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortString text(c.text);
    ShortString result = c.right ? AlignRight(text, c.width) : AlignLeft(text, c.width);
    EXPECT_EQ(result.Str(), c.result);
  }
}

// The port path through the serial layer: a 16550A at COM1 with the
// caller's line behind it.
std::vector<uint16_t> ReportedCodes;
// Records the code and leaves the reference unchanged. The list lies outside the fixture because a
// free function cannot reach its members.
void RecordCode(uint32_t, uint16_t& code) { ReportedCodes.push_back(code); }

class PortOutputTest : public OutputTest {
 protected:
  // The base setup must come first because it starts the machine the UART is installed in. The
  // UART is in place before the serial layer starts, and the port is opened last. Clearing
  // localSession is what lets SendRemoteBytes reach the port.
  void SetUp() override {
    OutputTest::SetUp();
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    com1.line = &line_;
    platform::InstallUart(com1);
    PortCoreStartup();
    UartStartup();
    TimerStartup();
    ReportedCodes.clear();
    DoorInfo.SetFlag(DoorInfoField::localSession, false);
    Open();
  }
  // The port is closed while its UART still exists. The UART is removed before the fixture goes,
  // since its wiring points at line_.
  void TearDown() override {
    if (SessionPort != nullptr) ClosePort(SessionPort);
    platform::RemoveUarts();
    OutputTest::TearDown();
  }
  // Replaces a port that is already open, so a test can ask for a small output ring. The handler
  // belongs to the port and has to be set again each time.
  void Open(uint16_t outputSize = DoorRingSize) {
    if (SessionPort != nullptr) ClosePort(SessionPort);
    OpenPort(SessionPort, 0, DoorRingSize, outputSize);
    ASSERT_NE(SessionPort, nullptr);
    SessionPort->errorHandler = RecordCode;
  }
  // Everything the caller got, once the ring has drained.
  std::string Sent() {
    DrainOutput(SessionPort, 100);
    return line_.Sent();
  }
  platform::sim::ScriptedLine line_;
};

// The port gets the erase step for each backspace, while the capture keeps the single byte.
TEST_F(PortOutputTest, BackspacesGoOutAsThreeBytes) {
  CaptureOn();
  SendRemote("a\bb");
  EXPECT_EQ(Printable(Sent()), Printable("a\b \bb"));
  EXPECT_EQ(Printable(Captured()), Printable("a\bb"));
  EXPECT_TRUE(ReportedCodes.empty());
}

// The step itself holds two backspaces, and each is expanded again on its way to the port: 3 + 1 +
// 3 = 7 bytes.
TEST_F(PortOutputTest, PauseEraseStepIsSevenBytesOnTheLine) {
  EraseChars(1);
  EXPECT_EQ(Printable(Sent()), Printable("\b \b \b \b"));
}

// The port is open here, so the flag alone keeps the bytes from it; the capture is written all the
// same.
TEST_F(PortOutputTest, LocalSessionSendsNothingToThePort) {
  DoorInfo.SetFlag(DoorInfoField::localSession, true);
  CaptureOn();
  WriteCodedLine("@X1Fhi");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Printable(Captured()), Printable(Esc + "[0;34;44m" + Esc + "[0;1mhi\r\n"));
}

// A ring of ten behind a far end that takes nothing for a while: THR holds
// the first byte, the ring the next ten.
TEST_F(PortOutputTest, FullRingIsDrainedBeforeTheNextByte) {
  // Of the twelve bytes "a" goes to THR, "b" to "k" fill the ring, and "l" finds it full. If the
  // line resumes during the drain, all twelve arrive. Otherwise the drain reports its timeout,
  // queueing "l" reports a full buffer, and eleven arrive.
  struct Case {
    const char* name;
    uint64_t pauseMs;  // how long the far end takes nothing
    std::vector<uint16_t> codes;
  } cases[] = {
      {"the far end reads again within the drain", 1000, {}},
      {"the drain runs out: the byte is offered and dropped", 60000,
       {StatusTimedOut + ReportedBias, StatusBufferFull + ReportedBias}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(10);
    ReportedCodes.clear();
    // The line keeps its record when the port is reopened, so each case compares just what was
    // added.
    const size_t before = line_.Sent().size();
    line_.StopReadingAt(platform::sim::NowMs(), platform::sim::NowMs() + c.pauseMs);
    SendRemote("abcdefghijkl");
    EXPECT_EQ(ReportedCodes, c.codes);
    const std::string expected = c.codes.empty() ? "abcdefghijkl" : "abcdefghijk";
    // Lets the pause run out first; the drain in Sent has a limit of its own and could end before
    // a long pause does.
    platform::sim::AdvanceMs(c.pauseMs);
    EXPECT_EQ(Sent().substr(before), expected);
  }
}

TEST_F(PortOutputTest, BackspaceWaitsForRoomForAllThreeBytes) {
  Open(10);
  line_.StopReadingAt(platform::sim::NowMs(), platform::sim::NowMs() + 1000);
  SendRemote("a12345678");  // THR and eight in the ring: room for two
  EXPECT_EQ(OutputFree(SessionPort), 2);
  // The backspace needs three bytes and two are free, so the ring is drained first. Checking for
  // one byte would let two in and lose the third.
  SendRemote("\b");
  EXPECT_TRUE(ReportedCodes.empty()) << "a byte of the backspace was dropped";
  EXPECT_EQ(Printable(Sent()), Printable("a12345678\b \b"));
}

// The pause prompt, in a started local session.
class PauseTest : public ::testing::Test {
 protected:
  // The capture flag goes into the records before they are written, so the door starts with its
  // capture on.
  void SetUp() override {
    bbs_.info.SetFlag(DoorInfoField::captureOn, true);
    bbs_.Write();
    ASSERT_TRUE(StartDoorOnly(bbs_));
    GraphicsMode = "ASC";  // the prompt's bytes are then its visible text
  }
  void TearDown() override {
    if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  }
  std::string Captured() {
    EXPECT_EQ(platform::FlushTextFile(CaptureFile), platform::DosOk);
    return bbs_.Capture();
  }
  SimBbs bbs_;
};

// 7 + 3 + 15 + 1 + 1 = 27 characters, the number of erase steps the tests expect.
const std::string PromptText = "(Pause)...Space to Resume: ";

TEST_F(PauseTest, PausesUntilSpaceThenErasesThePrompt) {
  // Starting the door may already have written to the capture, so the test compares from this
  // point on.
  std::string before = Captured();
  // "x" and "q" must be read and passed over; the space ends the wait. The keys come a second
  // later, when the prompt is already up.
  platform::sim::ScheduleText(platform::sim::NowMs() + 1000, "xq ");
  uint8_t row = LocalRow;
  int column = LocalCol;
  // The literal is split because "\x01B" would be read as one hexadecimal escape.
  WriteCoded("A\x01" "B");
  EXPECT_EQ(platform::sim::KeysWaiting() + platform::sim::KeysScheduled(), 0u);
  std::string sent = Captured().substr(before.size());
  EXPECT_EQ(Printable(sent), Printable("A" + PromptText + Repeat("\b \b", 27) + "B"));
  EXPECT_EQ(ScreenRowText(row).substr(static_cast<size_t>(column - 1), 30), "AB" + std::string(28, ' '));
  EXPECT_EQ(LocalCol, column + 2);
  EXPECT_EQ(LocalRow, row);
  // The prompt goes through WriteCoded too and restarts the count, so the "A" is lost: 27 for the
  // prompt plus 1 for "B".
  EXPECT_EQ(LastVisibleCount, 28) << "the prompt's own count, and the B after it";
}

TEST_F(PauseTest, EnterAlsoResumes) {
  platform::sim::ScheduleKey(platform::sim::NowMs() + 500, '\r');
  PauseForKey();
  EXPECT_EQ(platform::sim::KeysWaiting() + platform::sim::KeysScheduled(), 0u);
  EXPECT_NE(Captured().find(PromptText + Repeat("\b \b", 27)), std::string::npos);
}

// The background goes out once, with the first code: later codes repeat it, and none has a bright
// foreground that would force it again. Colour codes are not counted, so the erase is still 27
// steps.
TEST_F(PauseTest, PromptIsColouredForAnAnsiCaller) {
  GraphicsMode = "ANS";
  RemoteBackground = 0;
  std::string before = Captured();
  platform::sim::ScheduleKey(platform::sim::NowMs() + 500, ' ');
  PauseForKey();
  std::string expected = Esc + "[0m" + Esc + "[32m(" + Esc + "[33mPause" + Esc + "[32m)" + Esc + "[34m..." + Esc +
                         "[32mSpace to Resume" + Esc + "[33m:" + Esc + "[37m " + Repeat("\b \b", 27);
  EXPECT_EQ(Printable(Captured().substr(before.size())), Printable(expected));
}

// No Space or Enter is scheduled, so the macro key itself must end the wait. Writing "Hi" sets
// LastVisibleCount to 2; the 27 steps show that the prompt's length was saved before polling.
TEST_F(PauseTest, MacroEndsThePauseAndThePromptIsErased) {
  HostConfig.SetString(SysopMacroOffset(1), "Hi", HostConfigField::sysopMacroCapacity);
  std::string before = Captured();
  platform::sim::ScheduleExtendedKey(platform::sim::NowMs() + 500, ScanShiftF1);
  PauseForKey();
  std::string sent = Captured().substr(before.size());
  EXPECT_EQ(Printable(sent), Printable(PromptText + "Hi" + Repeat("\b \b", 27)));
}

}  // namespace
