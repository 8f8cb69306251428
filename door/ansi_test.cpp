/*
 * Feeds byte strings to the interpreter on a simulated machine and checks what they leave behind:
 * the console cursor, the text attribute, the characters on screen and the parser's own state.
 * That state lives in globals (AnsiMode, AnsiParams, SavedCol, SavedRow), so it carries over from
 * one call to the next, and the fixture calls ResetDoorRuntime on a fresh machine before each of
 * its tests. Most tests run a table of sequences through one loop, which sets the start position
 * or colour again for every case. NextParam is tested on its own, by filling AnsiParams directly.
 */
#include "door/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

namespace {

using platform::sim::ScreenAttribute;
using platform::sim::ScreenCharacter;
using platform::sim::ScreenRowText;

// One byte per call, as the interpreter takes them; a sequence may end in the middle of one Feed
// and go on in the next.
void Feed(const std::string& text) {
  for (unsigned char c : text) AnsiPutChar(c);
}

class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    ResetDoorRuntime();
  }

  // The status panel takes rows 1 and 2; the window is rows 3 to 25.
  void StatusLineOn() {
    // Flag and window are set separately and must agree: a clear takes LocalRow from
    // WindowTopRow(), while the console homes its cursor in its own window.
    DoorInfo.SetFlag(DoorInfoField::statusLineOn, true);
    platform::SetWindow(1, 3, 80, 25);
  }

  // Every cell of the window holds an "x".
  void FillWindow() {
    platform::MoveCursor(1, 1);
    // With the full window this is 80 * 25 = 2000 cells. The loop writes 1999 and leaves out the
    // bottom right one, so that the last write does not run past the end of the window and scroll
    // it.
    int cells = (platform::WindowRight() - platform::WindowLeft() + 1) *
                (platform::WindowBottomRow() - platform::WindowTop() + 1);
    for (int i = 0; i < cells - 1; ++i) platform::WriteChar('x');
    platform::MoveCursor(1, 1);
  }
};

// Column first, the reverse of the H command: ESC[5;10H is row 5, column 10, and so {10, 5} here.
// Both are relative to the window.
struct Cursor {
  int column, row;
};

struct MoveCase {
  const char* input;
  Cursor from;
  Cursor to;
};

// Each sequence, fed with the cursor at from, leaves it at to and the
// interpreter back in its ground state.
template <size_t N>
void ExpectMoves(const MoveCase (&cases)[N]) {
  for (const MoveCase& c : cases) {
    // The + 1 skips the ESC that starts every input, which leaves the readable part for the
    // failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.input + 1)));
    platform::MoveCursor(c.from.column, c.from.row);
    Feed(c.input);
    EXPECT_EQ(platform::CursorColumn(), c.to.column);
    EXPECT_EQ(platform::CursorRow(), c.to.row);
    EXPECT_EQ(AnsiMode, AnsiState::Ground);
  }
}

TEST_F(AnsiTest, CursorCommands) {
  // An empty or zero H parameter ends at 1 through the clamp, while an empty or zero count for A
  // to D is read as 1. ESC[20D from column 10 aims at -10 and stops at column 1.
  const MoveCase cases[] = {
      {"\x1b[5;10H", {1, 1}, {10, 5}},
      {"\x1b[5;10f", {1, 1}, {10, 5}},
      {"\x1b[H", {7, 7}, {1, 1}},
      {"\x1b[0;0H", {7, 7}, {1, 1}},
      {"\x1b[30;200H", {7, 7}, {80, 25}},
      {"\x1b[12H", {7, 7}, {1, 12}},
      {"\x1b[;33H", {7, 7}, {33, 1}},
      {"\x1b[99C", {10, 4}, {80, 4}},
      {"\x1b[C", {10, 4}, {11, 4}},
      {"\x1b[0C", {10, 4}, {11, 4}},
      {"\x1b[3D", {10, 4}, {7, 4}},
      {"\x1b[20D", {10, 4}, {1, 4}},
      {"\x1b[D", {10, 4}, {9, 4}},
      {"\x1b[2A", {10, 4}, {10, 2}},
      {"\x1b[9A", {10, 4}, {10, 1}},
      {"\x1b[A", {10, 4}, {10, 3}},
      {"\x1b[5B", {10, 4}, {10, 9}},
      {"\x1b[50B", {10, 4}, {10, 25}},
      {"\x1b[B", {10, 4}, {10, 5}},
      // The low 8 bits count: 256 reads as 0, which moves one.
      {"\x1b[256C", {10, 4}, {11, 4}},
      // Extra parameters are ignored.
      {"\x1b[2;7C", {10, 4}, {12, 4}},
  };
  ExpectMoves(cases);
}

TEST_F(AnsiTest, MovesOutsideAShortWindowLeaveTheCursor) {
  StatusLineOn();  // 23 rows
  // The clamp still allows 25 rows here, so a target on row 24 or 25 lies outside the window and
  // the console ignores it. From row 7, 20 down is 27, clamped to 25, and the cursor stays; 16
  // down is 23, the last row, and it moves.
  const MoveCase cases[] = {
      {"\x1b[30;200H", {7, 7}, {7, 7}},
      {"\x1b[24;1H", {7, 7}, {7, 7}},
      {"\x1b[23;80H", {7, 7}, {80, 23}},
      {"\x1b[20B", {7, 7}, {7, 7}},
      {"\x1b[16B", {7, 7}, {7, 23}},
  };
  ExpectMoves(cases);
}

// A window taller than 25 rows: every row of it can be reached, and a move
// down never lands above where it started.
TEST_F(AnsiTest, MovesReachEveryRowOfATallWindow) {
  // Replaces the machine SetUp started, so the door's state has to be reset again after it.
  platform::sim::SimOptions options;
  options.rows = 50;
  platform::sim::StartSimMachine(options);
  ResetDoorRuntime();
  platform::SetWindow(1, 1, 80, 50);
  // With a fixed limit of 25, ESC[B from row 40 would jump up to row 25; the limit grows with the
  // window to 50.
  const MoveCase cases[] = {
      {"\x1b[40;5H", {7, 7}, {5, 40}}, {"\x1b[99;1H", {7, 7}, {1, 50}}, {"\x1b[B", {7, 40}, {7, 41}},
      {"\x1b[30B", {7, 40}, {7, 50}},  {"\x1b[A", {7, 40}, {7, 39}},    {"\x1b[99C", {7, 40}, {80, 40}},
  };
  ExpectMoves(cases);
  // Below the status panel the window has 48 rows.
  StatusLineOn();
  platform::SetWindow(1, 3, 80, 50);
  const MoveCase belowPanel[] = {{"\x1b[48;2H", {7, 7}, {2, 48}}, {"\x1b[60B", {7, 7}, {7, 48}}};
  ExpectMoves(belowPanel);
}

TEST_F(AnsiTest, SaveAndRestoreCursor) {
  platform::MoveCursor(5, 6);
  // Counts on the reset having left SavedCol and SavedRow at 0.
  Feed("\x1b[u");  // nothing saved yet: (0, 0) lies outside the window
  EXPECT_EQ(platform::CursorColumn(), 5);
  EXPECT_EQ(platform::CursorRow(), 6);
  Feed("\x1b[s");
  EXPECT_EQ(SavedCol, 5);
  EXPECT_EQ(SavedRow, 6);
  platform::MoveCursor(40, 20);
  Feed("\x1b[u");
  EXPECT_EQ(platform::CursorColumn(), 5);
  EXPECT_EQ(platform::CursorRow(), 6);
}

struct ColourCase {
  const char* input;
  uint8_t from;
  uint8_t to;
};

TEST_F(AnsiTest, ColourParameters) {
  // Parameters apply from left to right: 1;33;44 takes 0x07 to 0x0F, then 0x0E, then 0x1E.
  // Parameter 7 drops the bright bit, swaps the two colours and keeps blink: 0x9F becomes 0x97,
  // then 0xF1. A bare ESC[m has no parameter to run, so unlike ESC[0m it resets nothing.
  const ColourCase cases[] = {
      {"\x1b[m", 0x1E, 0x1E},
      {"\x1b[0m", 0x9E, 0x07},
      {"\x1b[1;33;44m", 0x07, 0x1E},
      {"\x1b[7m", 0x1E, 0x61},
      {"\x1b[7m", 0x9F, 0xF1},
      {"\x1b[43m", 0x07, 0x67},
      {"\x1b[47m", 0x07, 0x77},
      {"\x1b[40m", 0xF7, 0x87},
      {"\x1b[1m", 0x07, 0x0F},
      {"\x1b[5m", 0x07, 0x87},
      {"\x1b[30m", 0x1F, 0x18},
      {"\x1b[31m", 0x17, 0x14},
      {"\x1b[32m", 0x17, 0x12},
      {"\x1b[33m", 0x17, 0x16},
      {"\x1b[34m", 0x17, 0x11},
      {"\x1b[35m", 0x17, 0x15},
      {"\x1b[36m", 0x17, 0x13},
      {"\x1b[37m", 0x10, 0x17},
      {"\x1b[41m", 0x07, 0x47},
      {"\x1b[42m", 0x07, 0x27},
      {"\x1b[44m", 0x07, 0x17},
      {"\x1b[45m", 0x07, 0x57},
      {"\x1b[46m", 0x07, 0x37},
      {"\x1b[99m", 0x1E, 0x1E},
      {"\x1b[38m", 0x1E, 0x1E},
      {"\x1b[0;1;5m", 0x30, 0x8F},
      {"\x1b[;1m", 0x30, 0x0F},  // the empty first parameter is 0
      {"\x1b[257m", 0x07, 0x0F},  // low 8 bits: 1
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input + 1)) + " from " + std::to_string(c.from));
    platform::TextAttr = c.from;
    Feed(c.input);
    EXPECT_EQ(platform::TextAttr, c.to);
  }
}

TEST_F(AnsiTest, NoColourSettingIgnoresColourLocally) {
  HostConfig.SetFlag(HostConfigField::localAnsiNoColour, true);
  platform::TextAttr = 0x07;
  // The sequence must still be swallowed whole: the A lands in the first cell, in the old colour.
  Feed("\x1b[1;33;44mA");
  EXPECT_EQ(platform::TextAttr, 0x07);
  EXPECT_EQ(ScreenCharacter(1, 1), 'A');
  EXPECT_EQ(ScreenAttribute(1, 1), 0x07);
}

struct EraseCase {
  const char* input;
  bool clears;
};

TEST_F(AnsiTest, EraseDisplay) {
  // Any parameter equal to 2 clears, wherever it stands in the list. 258 does not, though its low
  // 8 bits are 2, because J does not cut its number to a byte as the moves and colours do.
  const EraseCase cases[] = {
      {"\x1b[2J", true}, {"\x1b[J", false},  {"\x1b[0J", false},   {"\x1b[1J", false},
      {"\x1b[1;2J", true}, {"\x1b[;2J", true}, {"\x1b[2;0J", true}, {"\x0c", true},
      {"\x1b[258J", false},  // the whole number is compared
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    FillWindow();
    platform::MoveCursor(9, 9);
    // The door's own position is kept apart from the console cursor, so both are set to 9 and both
    // are checked.
    LocalCol = 9;
    LocalRow = 9;
    Feed(c.input);
    if (c.clears) {
      EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
      EXPECT_EQ(ScreenRowText(25), std::string(80, ' '));
      EXPECT_EQ(platform::CursorColumn(), 1);
      EXPECT_EQ(platform::CursorRow(), 1);
      EXPECT_EQ(LocalCol, 1);
      EXPECT_EQ(LocalRow, 1);
    } else {
      EXPECT_EQ(ScreenCharacter(1, 1), 'x');
      EXPECT_EQ(platform::CursorColumn(), 9);
      EXPECT_EQ(LocalCol, 9);
      EXPECT_EQ(LocalRow, 9);
    }
  }
}

TEST_F(AnsiTest, ClearUnderTheStatusLineHomesBelowIt) {
  StatusLineOn();
  FillWindow();
  platform::TextAttr = 0x1F;
  Feed("\x1b[2J");
  EXPECT_EQ(ScreenCharacter(3, 1), ' ');
  // Cleared cells take the current attribute.
  EXPECT_EQ(ScreenAttribute(3, 1), 0x1F);
  EXPECT_EQ(LocalCol, 1);
  // LocalRow counts screen rows, so the top of the window is 3 and not 1.
  EXPECT_EQ(LocalRow, 3);
  FillWindow();
  Feed("\x0c");
  // Column 79, since FillWindow never writes the last cell of row 25.
  EXPECT_EQ(ScreenCharacter(25, 79), ' ');
  EXPECT_EQ(LocalRow, 3);
}

TEST_F(AnsiTest, EraseLineClearsFromTheCursor) {
  FillWindow();
  platform::MoveCursor(70, 2);
  Feed("\x1b[5K");
  // K ignores its parameter. Columns 70 to 80 are erased, 11 cells, and the 69 before them stay.
  EXPECT_EQ(ScreenRowText(2), std::string(69, 'x') + std::string(11, ' '));
  EXPECT_EQ(ScreenCharacter(3, 1), 'x');
  EXPECT_EQ(platform::CursorColumn(), 70);
}

TEST_F(AnsiTest, TextAndDroppedCharacters) {
  struct Case {
    const char* input;
    const char* shown;
  };
  const Case cases[] = {
      {"ab", "ab"},
      {"\x1b" "AB", "B"},                 // ESC and the next character are dropped
      {"\x1b[\x1b[5mz", "[5mz"},          // the second ESC abandons the first sequence
      {"\x1b[5Zq", "q"},                  // no such final letter: dropped
      {"\x1b[1;2 x", "x"},                // a blank abandons the sequence
      {"a\x1b[1mb", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    platform::ClearWindow();
    platform::TextAttr = 0x07;
    Feed(c.input);
    std::string shown = c.shown;
    // One character more than expected is compared, so a stray character after the text fails too.
    EXPECT_EQ(ScreenRowText(1).substr(0, shown.size() + 1), shown + " ");
    EXPECT_EQ(platform::CursorColumn(), static_cast<int>(shown.size()) + 1);
    EXPECT_EQ(AnsiMode, AnsiState::Ground);
    EXPECT_TRUE(AnsiParams.Empty());
  }
  // "[5m" after an abandoned sequence left the colour alone.
  platform::TextAttr = 0x07;
  Feed("\x1b[\x1b[5m");
  EXPECT_EQ(platform::TextAttr, 0x07);
}

TEST_F(AnsiTest, ConsoleActsOnControlCharacters) {
  // A line feed keeps the column: X leaves the cursor in column 2, y goes there on the next row,
  // and the backspace lets Z overwrite it.
  Feed("abc\rX\ny\bZ");
  EXPECT_EQ(ScreenRowText(1).substr(0, 3), "Xbc");
  EXPECT_EQ(ScreenRowText(2).substr(0, 3), " Z ");
}

TEST_F(AnsiTest, ParameterTextKeepsItsFirstTenCharacters) {
  FillWindow();
  // Ten zeros fill the parameters; the 2 after them is dropped.
  Feed("\x1b[0000000000");
  EXPECT_EQ(AnsiParams, std::string_view("0000000000"));
  // The parameters read as 0, so J clears nothing. The nine digits of the next sequence fit, and
  // its 2 counts.
  Feed("2J");
  EXPECT_EQ(ScreenCharacter(1, 1), 'x');
  Feed("\x1b[000000002J");
  EXPECT_EQ(ScreenCharacter(1, 1), ' ');
}

TEST_F(AnsiTest, SequenceSplitAcrossTwoWrites) {
  platform::TextAttr = 0x07;
  // The digit 3 waits in AnsiParams until the next write completes it to 33.
  Feed("\x1b[1;3");
  EXPECT_EQ(AnsiMode, AnsiState::Parameters);
  Feed("3mA");
  EXPECT_EQ(platform::TextAttr, 0x0E);
  EXPECT_EQ(ScreenAttribute(1, 1), 0x0E);
  Feed("\x1b");
  EXPECT_EQ(AnsiMode, AnsiState::Escape);
  Feed("[3;4HB");
  EXPECT_EQ(ScreenCharacter(3, 4), 'B');
}

// Needs no fixture, as NextParam touches nothing but AnsiParams.
TEST(NextParamTest, TakesParametersInTurn) {
  struct Case {
    const char* params;
    std::vector<int> values;  // then 0 once empty
  };
  // A separator at the end yields no further 0: "12;" is one value, while ";7" is two.
  const Case cases[] = {
      {"5;10", {5, 10}},   {";7", {0, 7}},        {"", {}},          {"12;", {12}},
      {";;3", {0, 0, 3}},  {"007", {7}},          {"99999", {32767}}, {"1;2;3;4", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    AnsiParams = c.params;
    for (int expected : c.values) EXPECT_EQ(NextParam(), expected);
    EXPECT_TRUE(AnsiParams.Empty());
    // An empty text also reads as 0, so a caller tells the end by Empty() and not by the value.
    EXPECT_EQ(NextParam(), 0);
  }
}

}  // namespace
