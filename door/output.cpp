#include "door/output.h"

#include <string_view>

#include "door/ansi.h"
#include "door/door_state.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/pc/video.h"
#include "screen/screen_writer.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"

char RemoteBackground = 0;
uint8_t LastVisibleCount = 0;

namespace {

constexpr uint8_t PauseByte = 0x01;
constexpr uint8_t Backspace = 0x08;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t Space = 0x20;
constexpr uint16_t DrainLimitTicks = 100;

// What the caller is sent for the background and foreground characters of an
// @X code, in the order of the code characters "0".."7" and "0".."9", "A".."F".
constexpr std::string_view BackgroundSequence[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};
constexpr std::string_view ForegroundSequence[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};
constexpr std::string_view ClearScreenSequence = "\x1b[2J";
constexpr std::string_view PausePrompt = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

inline uint8_t Capital(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// The foreground colour of a code character, -1 when it is none.
inline int ForegroundColour(uint8_t f) {
  if (f >= '0' && f <= '9') return f - '0';
  if (f >= 'A' && f <= 'F') return f - 'A' + 10;
  return -1;
}

void SendRemoteBytes(const uint8_t* chars, int length) {
  if (!DoorInfo.Flag(DoorInfoField::localSession) && SessionPort != nullptr) {
    for (int i = 0; i < length; ++i) {
      uint8_t c = chars[i];
      // A backspace goes out as an erase step; its one room check asks for
      // room for all of it, so no byte is lost to a nearly full ring.
      uint16_t needed = c == Backspace ? static_cast<uint16_t>(EraseStep.size()) : 1;
      if (OutputFree(SessionPort) < needed) DrainOutput(SessionPort, DrainLimitTicks);
      if (c == Backspace) {
        for (char e : EraseStep) PortDriver.QueueByte(SessionPort, static_cast<uint8_t>(e));
      } else {
        PortDriver.QueueByte(SessionPort, c);
      }
    }
  }
  if (DoorInfo.Flag(DoorInfoField::captureOn) && length > 0) {
    int error = platform::WriteText(CaptureFile, chars, static_cast<size_t>(length));
    if (error != platform::DosOk) CheckIo(error, "write", CapturePath());
  }
}

void SendRemoteBytes(std::string_view text) {
  SendRemoteBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

inline bool LocallyOrdinary(uint8_t c) { return c != LineFeed && c != CarriageReturn && c != Backspace; }

void PutLocalBytes(const uint8_t* chars, int length) {
  SendRemoteBytes(chars, length);
  int i = 0;
  while (i < length) {
    uint8_t c = chars[i];
    if (c == LineFeed) {
      ++i;
    } else if (c == CarriageReturn) {
      ++LocalRow;
      LocalCol = 1;
      ++i;
    } else if (c == Backspace) {
      // At column 1 there is no cell to the left: the erase stays on the row.
      if (LocalCol > 1) --LocalCol;
      ScreenWriteChars(&Space, 1, LocalRow, LocalCol, platform::TextAttr);
      ++i;
    } else {
      // Ordinary characters up to the row's end go in one store.
      int run = 1;
      if (LocalRow <= WindowBottom) {
        int room = platform::ScreenColumns + 1 - LocalCol;
        while (run < room && i + run < length && LocallyOrdinary(chars[i + run])) ++run;
      }
      ScreenWriteChars(chars + i, run, LocalRow, LocalCol, platform::TextAttr);
      LocalCol = static_cast<uint8_t>(LocalCol + run);
      i += run;
    }
    if (LocalCol > platform::ScreenColumns) {
      LocalCol = 1;
      ++LocalRow;
      platform::WriteLineEnd();
    }
    if (LocalRow > WindowBottom) {
      LocalRow = WindowBottom;
      LocalCol = 1;
      platform::WriteLineEnd();
    }
  }
}

void SetLocalForeground(int colour) {
  platform::TextAttr = static_cast<uint8_t>((platform::TextAttr & 0x70) | colour);
}

void SetLocalBackground(int colour) {
  platform::TextAttr = static_cast<uint8_t>((platform::TextAttr & 0x8F) | colour << 4);
}

// An @X code; a code character cut off by the end of the text is passed as 0,
// which is no code.
void ColourCode(uint8_t b, uint8_t f) {
  if (!IsAnsiMode(GraphicsMode)) return;
  if (static_cast<char>(b) != RemoteBackground && b >= '0' && b <= '7') {
    RemoteBackground = static_cast<char>(b);
    std::string_view sequence = BackgroundSequence[b - '0'];
    SendRemoteBytes(sequence);
    SetLocalBackground(b - '0');
  }
  int colour = ForegroundColour(f);
  if (colour < 0) return;
  SetLocalForeground(colour);
  // A bright code may reset the caller's background ("[0;1m"), so the next
  // code must send its background again.
  if (colour >= 10) RemoteBackground = ' ';
  std::string_view sequence = ForegroundSequence[colour];
  SendRemoteBytes(sequence);
}

// Where a token with ":A" or ":B" in it is cut: at its first ":". -1 when
// the token has neither.
int OptionCut(const ShortString& token) {
  int firstColon = -1;
  bool option = false;
  for (int k = 0; k < token.Length(); ++k) {
    if (token[k] != ':') continue;
    if (firstColon < 0) firstColon = k;
    if (k + 1 < token.Length() && (token[k + 1] == 'A' || token[k + 1] == 'B')) option = true;
  }
  return option ? firstColon : -1;
}

// The token starting at the "@" at `at`; answers the index after it.
int CodedToken(const uint8_t* chars, int length, int at) {
  ShortString token("@");
  int j = at + 1;
  while (j < length) {
    uint8_t c = Capital(chars[j++]);
    token += static_cast<char>(c);
    if (c == '@' || c == ' ') break;
  }
  int cut = OptionCut(token);
  if (cut >= 0) {
    token.SetLength(cut);
    token += '@';
  }
  if (token == std::string_view("@CLS@")) {
    platform::ClearWindow();
    SendRemoteBytes(ClearScreenSequence);
    LocalCol = 1;
    LocalRow = WindowTopRow();
  } else {
    LastVisibleCount = static_cast<uint8_t>(LastVisibleCount + token.Length());
    PutLocalBytes(token.Chars(), token.Length());
  }
  return j;
}

void CursorType(uint8_t startLine, uint8_t endLine) {
  platform::VideoRegisters regs;
  regs.ah = 0x01;
  regs.ch = startLine;
  regs.cl = endLine;
  platform::VideoBios(regs);
}

ShortString WithLineEnd(const ShortString& text) {
  ShortString line = text;
  line += std::string_view("\r\n");
  return line;
}

}  // namespace

void WriteCoded(const ShortString& text) {
  HideCursor();
  LastVisibleCount = 0;
  const uint8_t* chars = text.Chars();
  const int length = text.Length();
  int i = 0;
  while (i < length) {
    uint8_t c = chars[i];
    if (c == '@' && i + 1 < length) {
      if (Capital(chars[i + 1]) == 'X') {
        ColourCode(i + 2 < length ? chars[i + 2] : 0, i + 3 < length ? chars[i + 3] : 0);
        i += 4;
      } else {
        i = CodedToken(chars, length, i);
      }
    } else if (c == PauseByte) {
      ShowCursor();
      PauseForKey();
      HideCursor();
      ++i;
    } else {
      // Plain characters up to the next code go out together; an "@" that
      // ends the text is plain.
      int run = 1;
      while (i + run < length) {
        uint8_t next = chars[i + run];
        if (next == PauseByte || (next == '@' && i + run + 1 < length)) break;
        ++run;
      }
      PutLocalBytes(chars + i, run);
      LastVisibleCount = static_cast<uint8_t>(LastVisibleCount + run);
      i += run;
    }
  }
  PlaceCursor(LocalCol, LocalRow);
  ShowCursor();
}

void WriteCodedLine(const ShortString& text) { WriteCoded(WithLineEnd(text)); }

void WriteRaw(const ShortString& text) {
  SendRemote(text);
  for (int i = 0; i < text.Length(); ++i) AnsiPutChar(text[i]);
  LocalCol = static_cast<uint8_t>(platform::CursorColumn());
  int row = platform::CursorRow();
  row += WindowTopRow() - 1;  // the cursor's row is the window's, LocalRow the screen's
  LocalRow = static_cast<uint8_t>(row);
}

void WriteRawLine(const ShortString& text) { WriteRaw(WithLineEnd(text)); }

void SendRemote(const ShortString& text) { SendRemoteBytes(text.Chars(), text.Length()); }

void PutLocal(const ShortString& text) { PutLocalBytes(text.Chars(), text.Length()); }

void EraseChars(uint8_t count) {
  for (int k = 0; k < count; ++k) {
    for (char e : EraseStep) platform::WriteChar(static_cast<uint8_t>(e));
    SendRemoteBytes(EraseStep);
  }
  LocalCol = static_cast<uint8_t>(platform::CursorColumn());
}

void PauseForKey() {
  InputInterrupted = false;
  WriteCoded(ShortString(PausePrompt));
  // Keys polled while waiting may write coded text of their own (a macro, the
  // time warning); the erase is for the prompt.
  uint8_t promptLength = LastVisibleCount;
  for (;;) {
    uint8_t key = PollKey();
    if (key == CarriageReturn || key == Space || InputInterrupted) break;
  }
  EraseChars(promptLength);
}

bool WrapChatLine(ShortString& line) {
  int length = line.Length();
  if (length <= platform::ScreenColumns - 1) return false;
  int lastSpace = -1;  // 0-based
  for (int k = length - 1; k >= 0; --k)
    if (line[k] == ' ') {
      lastSpace = k;
      break;
    }
  if (line[length - 1] == ' ' || lastSpace < 0) {
    line.Clear();
    return false;
  }
  // The partial word after the last space moves to the next line: erase it on
  // both sides and keep it. A line past 80 (after a TAB) keeps all of it.
  int carried = length - 1 - lastSpace;
  static const ShortString EraseText(EraseStep);
  for (int k = 0; k < carried; ++k) {
    WriteRaw(EraseText);
    line[k] = line[lastSpace + 1 + k];
  }
  line.SetLength(carried);
  return true;
}

ShortString AlignLeft(const ShortString& text, int width) {
  if (width > 50) width = 50;
  if (width < 0) width = 0;
  ShortString result = text.Sub(0, width);
  while (result.Length() < width) result += ' ';
  return result;
}

ShortString AlignRight(const ShortString& text, int width) {
  if (width > 50) width = 50;
  if (width < 0) width = 0;
  if (text.Length() >= width) return text.Sub(0, width);
  ShortString result;
  while (result.Length() < width - text.Length()) result += ' ';
  result += text;
  return result;
}

void HideCursor() { CursorType(0x20, 0x00); }

void ShowCursor() { CursorType(0x06, 0x07); }

void PlaceCursor(int column, int row) {
  platform::VideoRegisters regs;
  regs.ah = 0x02;
  regs.bh = 0;
  regs.dh = static_cast<uint8_t>(row - 1);
  regs.dl = static_cast<uint8_t>(column - 1);
  platform::VideoBios(regs);
}
