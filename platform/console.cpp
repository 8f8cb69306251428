/*
 * Draws text straight into video memory inside a rectangular window and reads keys from the
 * current machine. The window edges are absolute 1-based positions, while the cursor lives in the
 * shared video state as 0-based ones, so the public cursor calls convert between the two. Printed
 * characters report news, whereas a key check that finds nothing reports that, which is where a
 * waiting loop can idle.
 */
#include "platform/console.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/pc/video.h"
#include "platform/speaker.h"
#include "platform/waiting.h"

namespace platform {

uint8_t TextAttr = 0x07;

namespace {

// The window in absolute 1-based screen positions.
int Left = 1, Top = 1, Right = ScreenColumns, Bottom = 25;
// The second half of an extended key, read on the next ReadKey.
bool ScanPending = false;
uint8_t PendingScan = 0;
// ConsoleStartup leaves this count alone, so only the difference between two readings means
// anything.
uint32_t Scrolls = 0;

// Each cell is a character byte followed by its attribute byte. With 80 columns, column 3 of row 2
// is at offset 160 + 4 = 164. Nothing is range-checked here.
uint8_t* Cell(int column, int row) {
  return VideoMemory(Video().Segment()) + (row - 1) * ScreenColumns * 2 + (column - 1) * 2;
}

int AbsColumn() { return Video().cursorColumn + 1; }
int AbsRow() { return Video().cursorRow + 1; }

void SetAbsCursor(int column, int row) {
  Video().cursorColumn = static_cast<uint8_t>(column - 1);
  Video().cursorRow = static_cast<uint8_t>(row - 1);
}

void BlankCells(int column, int row, int count) {
  uint8_t* cell = Cell(column, row);
  for (int i = 0; i < count; ++i) {
    cell[2 * i] = ' ';
    cell[2 * i + 1] = TextAttr;
  }
}

void ScrollWindowUp() {
  ++Scrolls;
  int width = Right - Left + 1;
  // Going from the top down, each row is copied up before it is itself overwritten. A one-row
  // window copies nothing and is just blanked.
  for (int row = Top; row < Bottom; ++row)
    std::memcpy(Cell(Left, row), Cell(Left, row + 1), static_cast<size_t>(width) * 2);
  BlankCells(Left, Bottom, width);
}

void LineFeed() {
  int row = AbsRow() + 1;
  if (row > Bottom) {
    ScrollWindowUp();
    row = Bottom;
  }
  SetAbsCursor(AbsColumn(), row);
}

}  // namespace

void ConsoleStartup() {
  // The screen keeps what was on it and the cursor stays where it is.
  Left = 1;
  Top = 1;
  Right = ScreenColumns;
  Bottom = Video().rows;
  TextAttr = 0x07;
  // A scan code left over from before would otherwise be returned as the next key.
  ScanPending = false;
}

int ScreenRows() { return Video().rows; }

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > ScreenColumns || bottom > Video().rows || left > right || top > bottom)
    return;
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
  SetAbsCursor(Left, Top);
}

int WindowLeft() { return Left; }
int WindowTop() { return Top; }
int WindowRight() { return Right; }
int WindowBottomRow() { return Bottom; }

int CursorColumn() { return AbsColumn() - Left + 1; }
int CursorRow() { return AbsRow() - Top + 1; }

void MoveCursor(int column, int row) {
  if (column < 1 || row < 1 || column > Right - Left + 1 || row > Bottom - Top + 1) return;
  // In a window whose top is 3, row 6 becomes absolute row 8, stored as 7.
  SetAbsCursor(Left + column - 1, Top + row - 1);
}

void ClearWindow() {
  for (int row = Top; row <= Bottom; ++row) BlankCells(Left, row, Right - Left + 1);
  SetAbsCursor(Left, Top);
}

uint32_t WindowScrolls() { return Scrolls; }

void ClearToEndOfLine() {
  int column = AbsColumn();
  if (column <= Right) BlankCells(column, AbsRow(), Right - column + 1);
}

void WriteChar(uint8_t c) {
  switch (c) {
    case 7:
      SpeakerBeep();
      return;
    case 8:
      if (AbsColumn() > Left) SetAbsCursor(AbsColumn() - 1, AbsRow());
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      SetAbsCursor(Left, AbsRow());
      return;
    default:
      break;
  }
  uint8_t* cell = Cell(AbsColumn(), AbsRow());
  cell[0] = c;
  cell[1] = TextAttr;
  // The wrap happens as soon as the last column is filled, so writing the bottom right cell
  // scrolls at once.
  if (AbsColumn() + 1 > Right) {
    SetAbsCursor(Left, AbsRow());
    LineFeed();
  } else {
    SetAbsCursor(AbsColumn() + 1, AbsRow());
  }
  ReportNews();
  ServiceMachine();
}

void WriteLineEnd() {
  WriteChar(13);
  WriteChar(10);
}

void WriteText(const char* text) {
  while (*text != '\0') WriteChar(static_cast<uint8_t>(*text++));
}

bool KeyWaiting() {
  if (ScanPending) return true;
  ServiceDevices();
  KeyPair key;
  if (CurrentMachine().PeekKey(key)) return true;
  // A true answer calls for a second look, so a key that ended a wait is seen in this same call.
  return ReportNothing() && CurrentMachine().PeekKey(key);
}

uint8_t ReadKey() {
  if (ScanPending) {
    ScanPending = false;
    return PendingScan;
  }
  KeyPair key;
  for (;;) {
    ServiceDevices();
    if (CurrentMachine().TakeKey(key)) break;
    ReportNothing();
  }
  ReportNews();
  // Scan code 59 with character 0 returns 0 now and 59 on the next call, which takes nothing from
  // the machine.
  if (key.character == 0) {
    ScanPending = true;
    PendingScan = key.scanCode;
  }
  return key.character;
}

void Tone(unsigned hertz) { SpeakerTone(hertz); }
void StopTone() { SpeakerOff(); }
void Delay(unsigned delayMs) { DelayMs(delayMs); }

}  // namespace platform
