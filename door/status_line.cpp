/*
 * Draws the sysop's status panel in the top rows of the screen by writing characters and colours
 * straight into video memory, past the text window and its cursor. DrawStatus picks the fields for
 * a mode, and each is formatted from the door's records at a fixed width and place.
 * RefreshChangesPanel builds the time and memory texts the same way and compares them with the
 * cells, so the session timer can tell whether a refresh is worth waking for. ToggleStatusLine
 * shows or hides the panel and moves the window to suit.
 */
#include "door/status_line.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "door/door_state.h"
#include "door/host_records.h"
#include "door/output.h"
#include "door/session_time.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/pc/video.h"

namespace {

// Hiding the panel gives the window the rows of a standard screen.
constexpr int HiddenWindowBottom = 25;

uint8_t StatusForeground() { return HostConfig.Byte(HostConfigField::statusForeground); }
uint8_t StatusBackground() { return HostConfig.Byte(HostConfigField::statusBackground); }

void PutField(int column, int row, const ShortString& text) {
  PutStatusText(column, row, text, StatusForeground(), StatusBackground());
}

// The field's cells hold the text as PutField draws it.
bool FieldShows(int column, int row, const ShortString& text) {
  // The attribute and the clipping below must stay the same as in PutStatusText, or a field just
  // drawn would be reported as different. Foreground 7 on background 1 gives 23.
  uint8_t attribute = static_cast<uint8_t>((StatusBackground() * 16 + StatusForeground()) & 0xFF);
  const uint8_t* memory = platform::VideoMemory(platform::ColourSegment);
  for (int i = 0; i < text.Length(); ++i) {
    int cellColumn = column + i;
    if (cellColumn < 1) continue;
    if (cellColumn > platform::ScreenColumns) break;
    // A cell is two bytes, character then attribute, so column 43 of row 1 begins at byte 84.
    const uint8_t* cell = memory + (row - 1) * platform::ScreenColumns * 2 + (cellColumn - 1) * 2;
    if (cell[0] != static_cast<uint8_t>(text[i]) || cell[1] != attribute) return false;
  }
  return true;
}

ShortString Blanks(int count) {
  ShortString text;
  for (int i = 0; i < count; ++i) text += ' ';
  return text;
}

// Whole number of an amount, without a decimal point or an exponent. A
// record can hold any 64-bit pattern: infinities and non-numbers are shown as
// words, a huge amount is written out in full and cut by its field.
ShortString AmountText(double amount) {
  if (std::isnan(amount)) return "NAN";
  if (std::isinf(amount)) return amount < 0 ? "-INF" : "INF";
  // Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
  double whole = std::round(amount);
  if (whole == 0) return "0";  // no "-0" for a small negative amount
  // The largest double has 309 digits; the field shows 16 characters anyway.
  char digits[320];
  std::snprintf(digits, sizeof digits, "%.0f", whole);
  return ShortString(digits);
}

// A 3-character label and 16 characters of text make 19 columns, so the upload field at 43 ends at
// 61 and the download field starts at 62. An amount of 1500 with a count of 12 reads 1500(12).
ShortString TransferText(const char* label, size_t amountField, size_t countField) {
  ShortString text = AmountText(DoorInfo.Real(amountField));
  text += '(';
  text += DecimalText(DoorInfo.Int32(countField));
  text += ')';
  return ShortString(label) + AlignLeft(text, 16);
}

// Lower case marks a flag that is off. The arithmetic holds for capitals A to Z.
char FlagLetter(char capital, bool on) { return on ? capital : static_cast<char>(capital - 'A' + 'a'); }

void DrawName() {
  uint8_t foreground = StatusForeground();
  // The alert colour with the blink bit while the caller waits for the sysop.
  if (DoorInfo.Flag(DoorInfoField::pagePending))
    foreground = static_cast<uint8_t>(HostConfig.Byte(HostConfigField::statusAlertForeground) + 128);
  // Padding to 28 columns wipes the rest of a longer name drawn before. PutField is not used here
  // because the foreground may be the alert colour.
  PutStatusText(1, 1, AlignLeft(DoorInfo.String(DoorInfoField::userName), 28), foreground, StatusBackground());
}

void DrawSecurity() {
  PutField(30, 1, "SecLvl:[" + AlignLeft(DecimalText(DoorInfo.Byte(DoorInfoField::securityLevel)), 3) + "]");
}

// Shared by the drawing and by RefreshChangesPanel so that both agree on the cells. The division
// drops the seconds, so 119 s shows 1 and 59 s shows 0.
ShortString TimeText(int32_t timeLeft) { return "Left: " + AlignLeft(DecimalText(timeLeft / 60), 11); }

void DrawTime() { PutField(43, 1, TimeText(TimeLeft())); }

void DrawFlags() {
  ShortString text = "Flags:[";
  text += FlagLetter('A', IsAnsiMode(GraphicsMode));
  text += FlagLetter('S', DoorInfo.Flag(DoorInfoField::statusFlagS));
  text += FlagLetter('C', DoorInfo.Flag(DoorInfoField::sysopAvailable));
  text += FlagLetter('Q', DoorInfo.Flag(DoorInfoField::captureOn));
  text += FlagLetter('F', DoorInfo.Flag(DoorInfoField::statusFlagF));
  text += std::string_view("-]");
  PutField(61, 1, text);
}

// Counts thousands of bytes, not units of 1024, so 655360 free bytes read 655kb. Right alignment
// in 5 columns ends the field at the screen's edge.
ShortString MemoryText() {
  ShortString text = DecimalText(static_cast<long long>(platform::HeapFreeBytes() / 1000));
  text += std::string_view("kb");
  return AlignRight(text, 5);
}

void DrawMemory() { PutField(76, 1, MemoryText()); }

void DrawInfo() { PutField(1, 2, AlignLeft(DoorInfo.String(DoorInfoField::userInfo), 28)); }

void DrawConferences() {
  PutField(30, 2, "CnfAxs:[" + AlignLeft(UpperCase(DoorInfo.String(DoorInfoField::conferenceAccess)), 3) + "]");
}

void DrawTransfers() {
  PutField(43, 2, TransferText("UL:", DoorInfoField::uploadAmount, DoorInfoField::uploadCount));
  PutField(62, 2, TransferText("DL:", DoorInfoField::downloadAmount, DoorInfoField::downloadCount));
}

}  // namespace

void PutStatusText(int column, int row, const ShortString& text, uint8_t foreground, uint8_t background) {
  // A row off the screen must be refused here, since the offset computed from it would fall
  // outside the screen's memory.
  if (text.Empty() || row < 1 || row > platform::MaxScreenRows) return;
  uint8_t attribute = static_cast<uint8_t>((background * 16 + foreground) & 0xFF);
  uint8_t* memory = platform::VideoMemory(platform::ColourSegment);
  // A text that would run past column 80 is cut there rather than spill into
  // the next row.
  for (int i = 0; i < text.Length(); ++i) {
    int cellColumn = column + i;
    if (cellColumn < 1) continue;
    if (cellColumn > platform::ScreenColumns) break;
    uint8_t* cell = memory + (row - 1) * platform::ScreenColumns * 2 + (cellColumn - 1) * 2;
    cell[0] = text[i];
    cell[1] = attribute;
  }
}

void DrawStatus(uint8_t mode) {
  switch (mode) {
    case StatusFull:
      DrawName();
      DrawSecurity();
      DrawTime();
      DrawFlags();
      DrawMemory();
      DrawInfo();
      DrawConferences();
      DrawTransfers();
      break;
    case StatusTimeAndMemory:
      // Without a user name the time is left undrawn. RefreshChangesPanel has the same condition,
      // and the two must change together.
      if (!DoorInfo.String(DoorInfoField::userName).Empty()) DrawTime();
      DrawMemory();
      break;
    case StatusPaint:
      // Blanks in the panel's colours fill the gaps between fields, so a full draw has to come
      // after this and not before.
      for (int row = 1; row <= StatusPanelRows; ++row) PutField(1, row, Blanks(platform::ScreenColumns));
      break;
    case StatusFlags:
      DrawFlags();
      break;
    case StatusErase:
      for (int row = 1; row <= StatusPanelRows; ++row) PutStatusText(1, row, Blanks(platform::ScreenColumns), 0, 0);
      break;
    default:
      break;
  }
}

// The time is passed in because the caller asks about a refresh still to come, while memory is
// judged as it is now. What is compared here must cover what StatusTimeAndMemory draws, or the
// door would sleep on while a field is out of date.
bool RefreshChangesPanel(int32_t timeLeft) {
  if (!DoorInfo.String(DoorInfoField::userName).Empty() && !FieldShows(43, 1, TimeText(timeLeft))) return true;
  return !FieldShows(76, 1, MemoryText());
}

// The cursor is read before the window is set and put back after, at the same place relative to
// the window.
void RestoreWindow() {
  int column = platform::CursorColumn();
  int row = platform::CursorRow();
  platform::SetWindow(1, WindowTopRow(), platform::ScreenColumns, WindowBottom);
  platform::MoveCursor(column, row);
}

void ToggleStatusLine() {
  int column = platform::CursorColumn();
  int row = platform::CursorRow();
  if (DoorInfo.Flag(DoorInfoField::statusLineOn)) {
    DoorInfo.SetFlag(DoorInfoField::statusLineOn, false);
    // A screen of 43 rows still gets a window of 25, and a shorter screen gets the rows it has.
    int bottom = platform::ScreenRows() < HiddenWindowBottom ? platform::ScreenRows() : HiddenWindowBottom;
    platform::SetWindow(1, 1, platform::ScreenColumns, bottom);
    DrawStatus(StatusErase);
    // Cursor rows count from the window's top, which has just moved up by the panel's height.
    // Adding that height keeps the cursor at the same place on the screen.
    platform::MoveCursor(column, row + StatusPanelRows);
  } else {
    DoorInfo.SetFlag(DoorInfoField::statusLineOn, true);
    RestoreWindow();
    // Paint comes first because it blanks whole rows and would wipe the fields.
    DrawStatus(StatusPaint);
    DrawStatus(StatusFull);
    // From the panel's own rows this lies outside the window and is ignored.
    platform::MoveCursor(column, row - StatusPanelRows);
  }
}
