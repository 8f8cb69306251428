/*
 * Drives the status panel through a simulated machine and compares the characters and attributes
 * left in screen memory with what each drawing mode, record value and key should give. A test
 * changes the fixture's records before Start when start-up has to see the change, or the live
 * DoorInfo record afterwards, then draws directly or polls for keys until a simulated time. Most
 * loops start the door again for each case, so one case's record changes don't reach the next.
 * Heap size, window and cursor are global platform state, which is why tests set them explicitly.
 * Rows and columns count from 1, and cursor rows count from the top of the current window.
 */
#include "door/status_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/pc/video.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::RunUntilHalt;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScreenAttribute;
using platform::sim::ScreenRowText;

namespace {

// Status colours white on blue, the alert colour yellow (the host-file defaults).
constexpr uint8_t StatusAttribute = 0x1F;

// The column counts from 1 and the string from 0, hence the minus one. Fields are read by fixed
// column, so a field that slips by one cell fails.
std::string Cells(int row, int column, int count) { return ScreenRowText(row).substr(column - 1, count); }

// Resizing also cuts: a text longer than the width loses its end, so expected values must fit the
// field they are padded to.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// Holds the records a simulated door starts from, and the helpers for marking the screen and
// letting simulated time pass.
class StatusLineTest : public ::testing::Test {
 protected:
  // Start writes these records out, so a change made here after Start does not show until the next
  // Start; a running door is changed through DoorInfo.
  SimBbs bbs;

  void Start(platform::sim::SimOptions options = {}) {
    bbs.Write();
    ASSERT_TRUE(StartDoorOnly(bbs, 1, options));
  }
  // The heap size outlives a test, and several tests shrink it to a few bytes, so the default is
  // put back for whichever runs next.
  void TearDown() override { platform::HeapReset(platform::DefaultHeapBytes); }

  // Fills the whole screen with one character in one attribute, so a test
  // can see which cells a drawing touched.
  static void FillScreen(uint8_t character, uint8_t attribute) {
    // Text memory holds two bytes a cell, the character at the even offset and its attribute after
    // it.
    uint8_t* memory = platform::VideoMemory(platform::ColourSegment);
    for (int cell = 0; cell < platform::ScreenColumns * platform::Video().rows; ++cell) {
      memory[2 * cell] = character;
      memory[2 * cell + 1] = attribute;
    }
  }

  // Polls at least once, even when untilMs has already come, and then until simulated time reaches
  // it. The result is -1 when the door did not end the program meanwhile, which is what callers
  // assert.
  int Poll(uint64_t untilMs) {
    platform::sim::LookAt(untilMs);
    return RunUntilHalt([&] {
      do PollKey();
      while (NowMs() < untilMs);
    });
  }
};

// The widths add up to the full row: 28+1+12+1+17+1+14+1+5 = 80 above and 28+1+12+1+19+19 = 80
// below. The second row has no gap between uploads and downloads.
TEST_F(StatusLineTest, StartUpDrawsEveryFieldInItsColumns) {
  // Set before Start because start-up does the drawing here: 412345 / 1000 gives the 412 in the
  // last field.
  platform::HeapReset(412345);
  Start();
  EXPECT_EQ(ScreenRowText(1),
            Padded("Sysop Tester", 28) + " " + "SecLvl:[100]" + " " + Padded("Left: 60", 17) + " " +
                "Flags:[AsCqf-]" + " " + "412kb");
  EXPECT_EQ(ScreenRowText(2), Padded("Chimewell, Demo City", 28) + " " + "CnfAxs:[ABC]" + " " +
                                  Padded("UL:2048(3)", 19) + Padded("DL:16384(12)", 19));
  // The gap columns count too. A full drawing skips them, so their colour has to come from the
  // rows being painted first.
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(ScreenAttribute(row, column), StatusAttribute) << "row " << row << " column " << column;
}

TEST_F(StatusLineTest, FieldTexts) {
  struct Case {
    const char* name;
    void (*set)(DoorInfoRecord&);
    int row, column;
    std::string shown;
  } cases[] = {
      {"long name cut to 28", [](DoorInfoRecord& r) { r.SetString(DoorInfoField::userName, std::string(35, 'N') , 35); },
       1, 1, std::string(28, 'N') + " "},
      {"short name padded", [](DoorInfoRecord& r) { r.SetString(DoorInfoField::userName, "Abcde", 30); }, 1, 1,
       "Abcde" + std::string(23, ' ') + " "},
      {"security 5", [](DoorInfoRecord& r) { r.SetByte(DoorInfoField::securityLevel, 5); }, 1, 30, "SecLvl:[5  ]"},
      {"security 255", [](DoorInfoRecord& r) { r.SetByte(DoorInfoField::securityLevel, 255); }, 1, 30,
       "SecLvl:[255]"},
      {"conferences ab", [](DoorInfoRecord& r) { r.SetString(DoorInfoField::conferenceAccess, "ab", 11); }, 2, 30,
       "CnfAxs:[AB ]"},
      {"conferences cut", [](DoorInfoRecord& r) { r.SetString(DoorInfoField::conferenceAccess, "xyzuv", 11); }, 2,
       30, "CnfAxs:[XYZ]"},
      {"125 seconds", [](DoorInfoRecord& r) { r.SetInt32(DoorInfoField::secondsLeft, 125); }, 1, 43,
       "Left: 2" + std::string(10, ' ')},
      {"59 seconds", [](DoorInfoRecord& r) { r.SetInt32(DoorInfoField::secondsLeft, 59); }, 1, 43,
       "Left: 0" + std::string(10, ' ')},
      {"minutes past the limit", [](DoorInfoRecord& r) { r.SetInt32(DoorInfoField::secondsLeft, -130); }, 1, 43,
       Padded("Left: -2", 17)},
      {"upload 2048 of 7",
       [](DoorInfoRecord& r) {
         r.SetReal(DoorInfoField::uploadAmount, 2048);
         r.SetInt32(DoorInfoField::uploadCount, 7);
       },
       2, 43, "UL:2048(7)" + std::string(9, ' ')},
      {"upload cut to 16",
       [](DoorInfoRecord& r) {
         // After "UL:" there is room for 16 characters: the 12 digits and "(123". The rest of the
         // count and its closing bracket are lost.
         r.SetReal(DoorInfoField::uploadAmount, 123456789012.0);
         r.SetInt32(DoorInfoField::uploadCount, 123456);
       },
       2, 43, "UL:123456789012(123"},
      {"amount rounded", [](DoorInfoRecord& r) { r.SetReal(DoorInfoField::downloadAmount, 1536.5); }, 2, 62,
       Padded("DL:1537(12)", 19)},
      {"negative amount rounded away from zero",
       [](DoorInfoRecord& r) { r.SetReal(DoorInfoField::downloadAmount, -2.5); }, 2, 62, Padded("DL:-3(12)", 19)},
      {"small negative amount is 0", [](DoorInfoRecord& r) { r.SetReal(DoorInfoField::downloadAmount, -0.4); }, 2,
       62, Padded("DL:0(12)", 19)},
      {"huge amount has no exponent", [](DoorInfoRecord& r) { r.SetReal(DoorInfoField::uploadAmount, 1e300); }, 2,
       43, "UL:1000000000000000"},
      {"largest amount", [](DoorInfoRecord& r) {
         // The amount has 309 digits, of which the first 16 fit; the count is pushed out
         // altogether.
         r.SetReal(DoorInfoField::uploadAmount, std::numeric_limits<double>::max());
       }, 2, 43, "UL:1797693134862315"},
      {"not a number", [](DoorInfoRecord& r) {
         r.SetReal(DoorInfoField::uploadAmount, std::numeric_limits<double>::quiet_NaN());
       }, 2, 43, Padded("UL:NAN(3)", 19)},
      {"infinite", [](DoorInfoRecord& r) {
         r.SetReal(DoorInfoField::downloadAmount, -std::numeric_limits<double>::infinity());
       }, 2, 62, Padded("DL:-INF(12)", 19)},
      {"counts negative", [](DoorInfoRecord& r) { r.SetInt32(DoorInfoField::downloadCount, -4); }, 2, 62,
       Padded("DL:16384(-4)", 19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting again reloads the fixture's records and so undoes the previous case's change.
    Start();
    c.set(DoorInfo);
    DrawStatus(StatusFull);
    // Only as many cells as the expected text has are compared, so trailing blanks in a case are
    // what prove the field was padded.
    EXPECT_EQ(Cells(c.row, c.column, static_cast<int>(c.shown.size())), c.shown) << "row: " << ScreenRowText(c.row);
    EXPECT_EQ(ScreenRowText(1).size(), 80u);
  }
}

// A capital means on and a small letter off, in the order graphics, S, C, Q, F; the last place
// stays "-". The second case reads a for "ASC", then S on, C off, Q and F on: "aScQF-".
TEST_F(StatusLineTest, FlagLetters) {
  struct Case {
    const char* mode;
    bool s, c, q, f;
    const char* shown;
  } cases[] = {
      {"ANS", false, true, false, false, "Flags:[AsCqf-]"},
      {"ASC", true, false, true, true, "Flags:[aScQF-]"},
      {"ASC", false, false, false, false, "Flags:[ascqf-]"},
      {"ANS", true, true, true, true, "Flags:[ASCQF-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Start();
    // The first letter follows this global rather than a flag in the record.
    GraphicsMode = c.mode;
    DoorInfo.SetFlag(DoorInfoField::statusFlagS, c.s);
    DoorInfo.SetFlag(DoorInfoField::sysopAvailable, c.c);
    DoorInfo.SetFlag(DoorInfoField::captureOn, c.q);
    DoorInfo.SetFlag(DoorInfoField::statusFlagF, c.f);
    DrawStatus(StatusFlags);
    EXPECT_EQ(Cells(1, 61, 14), c.shown);
  }
}

// Free bytes are divided by 1000, not 1024, and the fraction dropped, so 999 shows 0. The number
// is right-aligned in three places before "kb", and the whole is cut to five cells: 1000000 gives
// "1000kb", of which "1000k" stays.
TEST_F(StatusLineTest, MemoryShowsThousandsOfFreeBytes) {
  struct Case {
    size_t heapBytes;
    const char* shown;
  } cases[] = {
      {412345, "412kb"}, {999, "  0kb"}, {0, "  0kb"}, {12000, " 12kb"}, {1000000, "1000k"}, {20000000, "20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heapBytes);
    Start();
    platform::HeapReset(c.heapBytes);
    DrawStatus(StatusTimeAndMemory);
    EXPECT_EQ(Cells(1, 76, 5), c.shown);
  }
}

TEST_F(StatusLineTest, MemoryFigureMovesWhenMemoryIsTaken) {
  Start();
  platform::HeapReset(100000);
  DrawStatus(StatusTimeAndMemory);
  EXPECT_EQ(Cells(1, 76, 5), "100kb");
  void* block = platform::HeapAllocate(30001);  // 30016 with its rounding
  ASSERT_NE(block, nullptr);
  DrawStatus(StatusTimeAndMemory);
  // 100000 - 30016 = 69984, shown as 69 because the fraction is dropped.
  EXPECT_EQ(Cells(1, 76, 5), " 69kb");
  // The release passes the size that was asked for, not the rounded one, and the full figure
  // returns.
  platform::HeapRelease(block, 30001);
  DrawStatus(StatusTimeAndMemory);
  EXPECT_EQ(Cells(1, 76, 5), "100kb");
}

// The name's attribute is background 1 * 16 + alert colour 14 + blink bit 128 = 158, or 0x9E. The
// flag is set before Start, so the start-up drawing already shows it.
TEST_F(StatusLineTest, PendingPageMakesTheNameBlinkInTheAlertColour) {
  bbs.info.SetFlag(DoorInfoField::pagePending, true);
  Start();
  // Yellow with the blink bit, on the status background.
  for (int column = 1; column <= 28; ++column) ASSERT_EQ(ScreenAttribute(1, column), 0x9E) << column;
  // The blink ends with the name's 28 columns; the gap, the next field and the second row keep the
  // ordinary colours.
  EXPECT_EQ(ScreenAttribute(1, 29), StatusAttribute);
  EXPECT_EQ(ScreenAttribute(1, 30), StatusAttribute);
  EXPECT_EQ(ScreenAttribute(2, 1), StatusAttribute);
  DoorInfo.SetFlag(DoorInfoField::pagePending, false);
  DrawStatus(StatusFlags);
  EXPECT_EQ(ScreenAttribute(1, 1), 0x9E);  // only a full drawing puts the name back
  DrawStatus(StatusFull);
  EXPECT_EQ(ScreenAttribute(1, 1), StatusAttribute);
}

// Background * 16, foreground and blink bit are added, then cut to a byte. Or-ing them would
// differ: 0xF0, 0x0F and 0x80 or-ed give 0xFF, where the sum gives 0x7F and loses the blink bit.
TEST_F(StatusLineTest, AttributesKeepTheirLowEightBits) {
  struct Case {
    uint8_t foreground, background, alert;
    uint8_t field, name;
  } cases[] = {
      {15, 1, 14, 0x1F, 0x9E},
      {7, 0, 12, 0x07, 0x8C},
      {15, 15, 15, 0xFF, 0x7F},    // 15*16+15+128 = 383, 127 in eight bits
      {3, 17, 200, 0x13, 0x58},    // 17*16+3 = 275 → 0x13; 17*16+328 = 600 → 0x58
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.foreground) << "/" << int(c.background) << "/" << int(c.alert));
    bbs.config.SetByte(HostConfigField::statusForeground, c.foreground);
    bbs.config.SetByte(HostConfigField::statusBackground, c.background);
    bbs.config.SetByte(HostConfigField::statusAlertForeground, c.alert);
    bbs.info.SetFlag(DoorInfoField::pagePending, true);
    Start();
    EXPECT_EQ(ScreenAttribute(1, 30), c.field);
    EXPECT_EQ(ScreenAttribute(1, 1), c.name);
  }
}

// Marks the whole screen, draws in one mode and checks each cell of the first three rows for a
// change. A range of 0 to -1 is empty, which is how modes with no drawing are described; the third
// row must stay untouched in every case.
TEST_F(StatusLineTest, EachModeDrawsOnlyItsCells) {
  struct Case {
    uint8_t mode;
    const char* name;
    // Per row, the columns that change.
    int row1From, row1To, row2From, row2To;
  } cases[] = {
      {StatusFull, "full", 1, 80, 1, 80},
      {StatusTimeAndMemory, "time and memory", 43, 80, 0, -1},
      {StatusFlags, "flags", 61, 74, 0, -1},
      {StatusPaint, "paint", 1, 80, 1, 80},
      {StatusErase, "erase", 1, 80, 1, 80},
      {0, "unknown 0", 0, -1, 0, -1},
      {2, "unknown 2", 0, -1, 0, -1},
      {7, "unknown 7", 0, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    // The marker attribute must differ from those the panel writes, 0x1F and 0, or a drawn cell
    // would pass for an untouched one.
    FillScreen('#', 0x42);
    DrawStatus(c.mode);
    for (int row = 1; row <= 3; ++row) {
      int from = row == 1 ? c.row1From : row == 2 ? c.row2From : 0;
      int to = row == 1 ? c.row1To : row == 2 ? c.row2To : -1;
      for (int column = 1; column <= 80; ++column) {
        bool gap = c.mode == StatusFull && ((row == 1 && (column == 29 || column == 42 || column == 60 ||
                                                           column == 75)) ||
                                            (row == 2 && (column == 29 || column == 42)));
        // Between its two fields the time and memory mode leaves the gaps and the flags.
        bool between = c.mode == StatusTimeAndMemory && row == 1 && column >= 60 && column <= 75;
        bool touched = column >= from && column <= to && !gap && !between;
        uint8_t attribute = ScreenAttribute(row, column);
        if (touched)
          ASSERT_NE(attribute, 0x42) << "row " << row << " column " << column;
        else
          ASSERT_EQ(attribute, 0x42) << "row " << row << " column " << column;
      }
    }
    if (c.mode == StatusPaint) {
      EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
      EXPECT_EQ(ScreenAttribute(2, 80), StatusAttribute);
    }
    if (c.mode == StatusErase) {
      EXPECT_EQ(ScreenRowText(2), std::string(80, ' '));
      EXPECT_EQ(ScreenAttribute(1, 1), 0);
      EXPECT_EQ(ScreenAttribute(2, 80), 0);
    }
  }
}

// With an empty name the time field stays as start-up drew it: 600 seconds would show 10, yet 60
// remains. The new heap size proves that the call did draw the memory field.
TEST_F(StatusLineTest, RefreshWithoutANameRedrawsOnlyTheMemory) {
  Start();
  DoorInfo.SetString(DoorInfoField::userName, "", 30);
  DoorInfo.SetInt32(DoorInfoField::secondsLeft, 600);
  platform::HeapReset(56000);
  DrawStatus(StatusTimeAndMemory);
  EXPECT_EQ(Cells(1, 43, 17), Padded("Left: 60", 17));
  EXPECT_EQ(Cells(1, 76, 5), " 56kb");
}

// 3630 seconds show as 60 minutes. After 32 seconds 3598 are left, which shows 59; exactly 30
// seconds would leave 3600 and still show 60. No test code draws here, so the change comes from
// polling.
TEST_F(StatusLineTest, TimeIsRefreshedOnceASecondWhileShown) {
  bbs.info.SetInt32(DoorInfoField::secondsLeft, 3630);
  Start();
  EXPECT_EQ(Cells(1, 43, 9), "Left: 60 ");
  ASSERT_EQ(Poll(NowMs() + 32000), -1);
  EXPECT_EQ(Cells(1, 43, 9), "Left: 59 ");
}

TEST_F(StatusLineTest, HiddenPanelIsNotRefreshed) {
  bbs.info.SetFlag(DoorInfoField::statusLineOn, false);
  Start();
  FillScreen('#', 0x42);
  ASSERT_EQ(Poll(NowMs() + 5000), -1);
  EXPECT_EQ(ScreenRowText(1), std::string(80, '#'));
}

// Each key flips one letter of the starting "AsCqf-", and PollKey itself must redraw it, as the
// test makes no drawing call.
TEST_F(StatusLineTest, SysopTogglesRedrawTheFlags) {
  struct Case {
    uint8_t scan;
    const char* shown;
  } cases[] = {
      {ScanAltC, "Flags:[Ascqf-]"}, {ScanAltS, "Flags:[ASCqf-]"}, {ScanAltF, "Flags:[AsCqF-]"},
      {ScanAltA, "Flags:[asCqf-]"}, {ScanAltQ, "Flags:[AsCQf-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Start();
    ASSERT_EQ(Cells(1, 61, 14), "Flags:[AsCqf-]");
    ScheduleExtendedKey(NowMs(), c.scan);
    ASSERT_EQ(Poll(NowMs() + 100), -1);
    EXPECT_EQ(Cells(1, 61, 14), c.shown);
  }
}

// Hiding widens the window to start at row 1 and showing moves its top back to row 3, so the
// cursor's window row must change by two for it to stay on the same screen row.
TEST_F(StatusLineTest, F10HidesAndShowsThePanelWithTheCursorOnTheSameRow) {
  struct Case {
    int screenRows;
    int column, screenRow;  // cursor before
    int shownAgainRow;      // screen row of the cursor after showing again
  } cases[] = {
      {25, 5, 10, 10},
      {25, 80, 25, 25},
      {25, 1, 3, 3},
      {43, 12, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screenRows << " rows, cursor " << c.column << "," << c.screenRow);
    platform::sim::SimOptions options;
    options.rows = c.screenRows;
    Start(options);
    ASSERT_EQ(platform::WindowTop(), 3);
    ASSERT_EQ(platform::WindowBottomRow(), c.screenRows);
    // The window starts at screen row 3, so screen row 10 is window row 8.
    platform::MoveCursor(c.column, c.screenRow - 2);

    ToggleStatusLine();
    EXPECT_EQ(DoorInfo.Byte(DoorInfoField::statusLineOn), 0);
    EXPECT_EQ(platform::WindowTop(), 1);
    // While hidden the window ends at row 25 even on a 43-row screen; showing the panel again
    // extends it to the screen's last row.
    EXPECT_EQ(platform::WindowBottomRow(), 25);
    EXPECT_EQ(platform::CursorColumn(), c.column);
    EXPECT_EQ(platform::CursorRow(), c.screenRow);
    for (int row = 1; row <= 2; ++row) {
      EXPECT_EQ(ScreenRowText(row), std::string(80, ' '));
      for (int column = 1; column <= 80; ++column) ASSERT_EQ(ScreenAttribute(row, column), 0);
    }

    ToggleStatusLine();
    EXPECT_EQ(DoorInfo.Byte(DoorInfoField::statusLineOn), 1);
    EXPECT_EQ(platform::WindowTop(), 3);
    EXPECT_EQ(platform::WindowBottomRow(), c.screenRows);
    EXPECT_EQ(platform::CursorColumn(), c.column);
    EXPECT_EQ(platform::CursorRow() + 2, c.shownAgainRow);
    EXPECT_EQ(Cells(1, 1, 12), "Sysop Tester");
    EXPECT_EQ(Cells(2, 30, 12), "CnfAxs:[ABC]");
    EXPECT_EQ(ScreenAttribute(1, 29), StatusAttribute);
  }
}

// Rows 1 and 2 are about to be covered, so the cursor cannot keep its screen row. It keeps its
// window row instead: row 1 becomes screen row 3, and row 2 becomes 4.
TEST_F(StatusLineTest, ShowingWithTheCursorOnThePanelRowsMovesItBelow) {
  for (int screenRow : {1, 2}) {
    SCOPED_TRACE(screenRow);
    bbs.info.SetFlag(DoorInfoField::statusLineOn, false);
    Start();
    platform::SetWindow(1, 1, 80, 25);
    platform::MoveCursor(7, screenRow);
    ToggleStatusLine();
    EXPECT_EQ(platform::WindowTop(), 3);
    EXPECT_EQ(platform::CursorColumn(), 7);
    EXPECT_EQ(platform::CursorRow() + 2, screenRow + 2);
  }
}

// LocalCol and LocalRow are kept apart from the console cursor, which the toggle does move; coded
// output would carry on at the wrong place if they changed with it.
TEST_F(StatusLineTest, ToggleLeavesTheCodedOutputPositionAlone) {
  Start();
  LocalCol = 17;
  LocalRow = 12;
  ToggleStatusLine();
  ToggleStatusLine();
  EXPECT_EQ(LocalCol, 17);
  EXPECT_EQ(LocalRow, 12);
}

TEST_F(StatusLineTest, F10KeyTogglesThroughPollKey) {
  Start();
  ScheduleExtendedKey(NowMs(), ScanF10);
  ASSERT_EQ(Poll(NowMs() + 100), -1);
  EXPECT_EQ(ScreenAttribute(1, 1), 0);
  // Scheduled only after the first poll has finished, so that each press is seen by itself and the
  // erased state can be checked in between.
  ScheduleExtendedKey(NowMs(), ScanF10);
  ASSERT_EQ(Poll(NowMs() + 100), -1);
  EXPECT_EQ(ScreenAttribute(1, 1), StatusAttribute);
}

// The cursor keeps its row number within the window, not its screen row: row 9 stays 9 though the
// top moves from 1 to 3. A row beyond the new height sends it to 1,1.
TEST_F(StatusLineTest, RestoreWindowKeepsTheCursorWhereItFits) {
  struct Case {
    bool statusLine;
    int fromTop;       // window top before
    int column, row;   // cursor within the window before
    int top;           // window top after
    int endColumn, endRow;  // cursor within the window after
  } cases[] = {
      {true, 1, 4, 9, 3, 4, 9},
      {true, 1, 4, 24, 3, 1, 1},  // rows 3 to 25 have no 24th
      {false, 3, 4, 9, 1, 4, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.statusLine << " " << c.row);
    Start();
    // Set directly, without a toggle, so the window still has its old top until RestoreWindow
    // reads the flag.
    DoorInfo.SetFlag(DoorInfoField::statusLineOn, c.statusLine);
    platform::SetWindow(1, c.fromTop, 80, 25);
    platform::MoveCursor(c.column, c.row);
    RestoreWindow();
    EXPECT_EQ(platform::WindowTop(), c.top);
    EXPECT_EQ(platform::WindowBottomRow(), WindowBottom);
    EXPECT_EQ(platform::CursorColumn(), c.endColumn);
    EXPECT_EQ(platform::CursorRow(), c.endRow);
  }
}

// The attribute is 4 * 16 + 14 = 0x4E. The marks on both sides show that nothing beyond the text
// is written, and an empty text leaves even its starting cell alone.
TEST_F(StatusLineTest, PutStatusTextWritesCellsOfOneAttribute) {
  Start();
  FillScreen('#', 0x42);
  PutStatusText(5, 2, "abc", 14, 4);
  EXPECT_EQ(Cells(2, 4, 5), "#abc#");
  for (int column = 5; column <= 7; ++column) EXPECT_EQ(ScreenAttribute(2, column), 0x4E);
  PutStatusText(10, 2, "", 1, 1);
  EXPECT_EQ(ScreenAttribute(2, 10), 0x42);
}

// Rows lie end to end in text memory, so a column 81 would be column 1 of the next row. From
// column 78 only "abc" fits; texts on row 0 or below the last possible row are dropped whole.
TEST_F(StatusLineTest, RegressionPutStatusTextPastColumn80DoesNotSpillIntoTheNextRow) {
  Start();
  FillScreen('#', 0x42);
  PutStatusText(78, 1, "abcdef", 15, 1);
  PutStatusText(1, 0, "zz", 15, 1);
  PutStatusText(1, platform::MaxScreenRows + 1, "zz", 15, 1);
  EXPECT_EQ(Cells(1, 77, 4), "#abc");
  EXPECT_EQ(ScreenRowText(2), std::string(80, '#'));
}

// Reads the colour segment directly, since a monochrome adapter shows a different one. Offsets 0
// and 2 are the first two characters, and offset 1 is the first one's attribute.
TEST_F(StatusLineTest, PanelGoesToColourTextMemoryWhateverTheAdapter) {
  platform::sim::SimOptions options;
  options.adapter = platform::AdapterModel::Mda;
  Start(options);
  const uint8_t* colour = platform::VideoMemory(platform::ColourSegment);
  EXPECT_EQ(colour[0], 'S');
  EXPECT_EQ(colour[2], 'y');
  EXPECT_EQ(colour[1], StatusAttribute);
}

}  // namespace
