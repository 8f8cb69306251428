#include "door/chat.h"

#include <cstdint>

#include "door/door_state.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/output.h"
#include "door/status_line.h"
#include "platform/clock.h"
#include "platform/pc/video.h"
#include "platform/session_log.h"
#include "platform/short_string.h"

namespace {

constexpr const char* SysopColour = "@X02";
constexpr const char* CallerColour = "@X05";
constexpr uint8_t Backspace = 8;
constexpr uint8_t Tab = 9;
constexpr uint8_t Enter = 13;
constexpr uint8_t CtrlX = 24;
constexpr int TabWidth = 8;

void WriteColour(const char* code) {
  if (IsAnsiMode(GraphicsMode)) WriteCoded(code);
}

void TypeTab(ShortString& line) {
  if (line.Length() >= platform::ScreenColumns - 1) return;
  int spaces = (line.Length() / TabWidth + 1) * TabWidth - line.Length();
  static const ShortString Space(" ");
  for (int i = 0; i < spaces; ++i) {
    WriteRaw(Space);
    line += ' ';
  }
}

void TypeEnter(ShortString& line) {
  WriteRawLine("");
  if (UpperCase(line) == "EXIT") {
    ChatActive = false;
    WriteCoded("\r\n\n@X07Ending Chat.\r\n");
  }
  line.Clear();
}

void TypePrintable(ShortString& line, uint8_t key) {
  // Only a TAB fills the row to the last column without passing the wrap.
  // The row ends in the TAB's blanks, so there is no word to carry over, and
  // the screen has already moved to the next row: the character starts it,
  // as after a full row without a space.
  if (line.Length() >= platform::ScreenColumns) line.Clear();
  line += static_cast<char>(key);
  if (WrapChatLine(line)) {
    WriteRaw("\r\n" + line);
  } else {
    WriteRaw(ShortString(&key, 1));
  }
}

}  // namespace

void SysopChat() {
  if (!ChatActive) {
    WriteCoded("\r\n\nEnding Chat.\r\n");
    return;
  }
  WriteCoded("\r\n\nThis is Sysop, How can I help you?\r\n");
  platform::NoteChatStart();
  DoorInfo.SetByte(DoorInfoField::chatStarted, 1);
  DoorInfo.SetByte(DoorInfoField::pagePending, 0);
  // The name loses its page-pending colour.
  if (!DoorInfo.String(DoorInfoField::userName).Empty() && DoorInfo.Flag(DoorInfoField::statusLineOn))
    DrawStatus(StatusFull);

  bool sysopWroteLast = true;
  WriteColour(SysopColour);
  ShortString line;

  while (ChatActive) {
    // A conversation is activity even while nobody types.
    LastActivityTick = platform::BiosTicks();
    uint8_t key = PollKey();

    if (LastKeyLocal && !sysopWroteLast) {
      WriteColour(SysopColour);
      sysopWroteLast = true;
    } else if (!LastKeyLocal && sysopWroteLast) {
      WriteColour(CallerColour);
      sysopWroteLast = false;
    }

    switch (key) {
      case Backspace:
        EraseChars(1);
        if (!line.Empty()) line.SetLength(line.Length() - 1);
        break;
      case Tab: TypeTab(line); break;
      case Enter: TypeEnter(line); break;
      case CtrlX:
        EraseChars(static_cast<uint8_t>(line.Length()));
        line.Clear();
        break;
      default:
        if (key >= 32) TypePrintable(line, key);
        break;
    }
  }
  platform::NoteChatEnd();
}
