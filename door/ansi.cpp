#include "door/ansi.h"

#include <algorithm>

#include "door/door_state.h"
#include "door/host_records.h"
#include "platform/console.h"
#include "platform/pc/video.h"

AnsiState AnsiMode = AnsiState::Ground;
ShortString AnsiParams;
uint8_t SavedCol = 0;
uint8_t SavedRow = 0;

namespace {

constexpr uint8_t Escape = 0x1B;
constexpr uint8_t FormFeed = 0x0C;
constexpr int ParamsCapacity = 10;
constexpr int MaxRow = 25;

// ANSI colour numbers 0..7 in PC attribute colour numbers.
constexpr uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Clears the window and puts coded output at its top left.
void ClearLocalWindow() {
  platform::ClearWindow();
  LocalCol = 1;
  LocalRow = WindowTopRow();
}

// A count of the cursor moves: the low 8 bits, 0 read as 1.
int MoveCount() {
  int n = static_cast<uint8_t>(NextParam());
  return n == 0 ? 1 : n;
}

// Puts the cursor at a command's target, window-relative, clamped once: to
// rows 1 to 25 and columns 1 to 80, or to the window where it is larger. A
// target beyond a smaller window (the status panel's) lies outside it, and
// the cursor stays where it was.
void MoveClamped(int column, int row) {
  const int lastRow = std::max(MaxRow, platform::WindowBottomRow() - platform::WindowTop() + 1);
  const int lastColumn = std::max(platform::ScreenColumns, platform::WindowRight() - platform::WindowLeft() + 1);
  platform::MoveCursor(std::clamp(column, 1, lastColumn), std::clamp(row, 1, lastRow));
}

void ApplyColour(uint8_t parameter) {
  uint8_t a = platform::TextAttr;
  if (parameter == 0) {
    a = 0x07;
  } else if (parameter == 1) {
    a |= 0x08;
  } else if (parameter == 5) {
    a |= 0x80;
  } else if (parameter == 7) {
    a &= static_cast<uint8_t>(~0x08);
    uint8_t fore = a & 0x07;
    uint8_t back = (a >> 4) & 0x07;
    a = static_cast<uint8_t>((a & 0x88) | back | fore << 4);
  } else if (parameter >= 30 && parameter <= 37) {
    a = static_cast<uint8_t>((a & 0xF8) + PcColour[parameter - 30]);
  } else if (parameter >= 40 && parameter <= 47) {
    a = static_cast<uint8_t>((a & 0x8F) | PcColour[parameter - 40] << 4);
  }
  platform::TextAttr = a;
}

// Carries out the command of a final letter; false when the letter is none.
bool RunCommand(uint8_t final) {
  switch (final) {
    case 'H':
    case 'f': {
      int row = static_cast<uint8_t>(NextParam());  // 0 becomes 1 in the clamp
      int column = static_cast<uint8_t>(NextParam());
      MoveClamped(column, row);
      return true;
    }
    case 'A': MoveClamped(platform::CursorColumn(), platform::CursorRow() - MoveCount()); return true;
    case 'B': MoveClamped(platform::CursorColumn(), platform::CursorRow() + MoveCount()); return true;
    case 'C': MoveClamped(platform::CursorColumn() + MoveCount(), platform::CursorRow()); return true;
    case 'D': MoveClamped(platform::CursorColumn() - MoveCount(), platform::CursorRow()); return true;
    case 'J':
      while (!AnsiParams.Empty())
        if (NextParam() == 2) ClearLocalWindow();
      return true;
    case 'K':
      platform::ClearToEndOfLine();
      return true;
    case 'm':
      if (HostConfig.Flag(HostConfigField::localAnsiNoColour)) return true;
      while (!AnsiParams.Empty()) ApplyColour(static_cast<uint8_t>(NextParam()));
      return true;
    case 's':
      SavedCol = static_cast<uint8_t>(platform::CursorColumn());
      SavedRow = static_cast<uint8_t>(platform::CursorRow());
      return true;
    case 'u':
      platform::MoveCursor(SavedCol, SavedRow);
      return true;
    default:
      return false;
  }
}

}  // namespace

void AnsiPutChar(uint8_t c) {
  switch (AnsiMode) {
    case AnsiState::Ground:
      if (c == Escape) {
        AnsiMode = AnsiState::Escape;
      } else if (c == FormFeed) {
        ClearLocalWindow();
      } else {
        platform::WriteChar(c);
      }
      return;
    case AnsiState::Escape:
      if (c == '[') {
        AnsiParams.Clear();
        AnsiMode = AnsiState::Parameters;
      } else {
        AnsiMode = AnsiState::Ground;
      }
      return;
    case AnsiState::Parameters:
      if (IsDigit(c) || c == ';') {
        if (AnsiParams.Length() < ParamsCapacity) AnsiParams += static_cast<char>(c);
        return;
      }
      // Anything but a final letter abandons the sequence and is dropped.
      RunCommand(c);
      AnsiMode = AnsiState::Ground;
      AnsiParams.Clear();
      return;
  }
}

int16_t NextParam() {
  int length = AnsiParams.Length();
  int end = 0;
  long value = 0;
  while (end < length && IsDigit(AnsiParams[end])) {
    // A number past 16 bits reads as the largest one.
    if (value <= 32767) value = value * 10 + (AnsiParams[end] - '0');
    ++end;
  }
  if (value > 32767) value = 32767;
  if (end == length) {
    AnsiParams.Clear();
  } else {
    // Drop the number and the separator after it.
    int rest = length - end - 1;
    for (int i = 0; i < rest; ++i) AnsiParams[i] = AnsiParams[end + 1 + i];
    AnsiParams.SetLength(rest);
  }
  return static_cast<int16_t>(value);
}
