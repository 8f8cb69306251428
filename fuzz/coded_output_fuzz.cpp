// Coded and raw output on fuzzed texts: the @ colour codes and tokens, the
// pause byte, line ends and backspaces, in ANSI and plain mode, to a caller on
// line and locally, with and without the status panel. What the caller is
// sent from a text without escapes holds only the door's own sequences (none
// in plain mode but the clear screen), the door's local position stays on the
// screen and inside the window, and the status panel is never written.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/output.h"
#include "fuzz/fuzz_bbs.h"
#include "fuzz/fuzz_check.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "screen/screen_writer.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"
#include "support/sim_door.h"

namespace {

// Every escape in the bytes starts one of the door's sequences: CSI, digits
// and semicolons, then m (colour) or, the only one in plain mode, 2J.
void CheckDoorSequences(const std::string& sent, bool ansi) {
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != '\x1b') continue;
    size_t j = i + 1;
    FUZZ_CHECK(j < sent.size() && sent[j] == '[', "ESC without [ at %zu", i);
    ++j;
    while (j < sent.size() && ((sent[j] >= '0' && sent[j] <= '9') || sent[j] == ';')) ++j;
    FUZZ_CHECK(j < sent.size() && (sent[j] == 'm' || sent[j] == 'J'), "unfinished sequence at %zu", i);
    if (!ansi) FUZZ_CHECK(sent.compare(i, 4, "\x1b[2J") == 0, "a colour sequence in plain mode at %zu", i);
    i = j;
  }
}

void CheckPosition() {
  FUZZ_CHECK(LocalCol >= 1 && LocalCol <= 80, "LocalCol %d", LocalCol);
  FUZZ_CHECK(LocalRow >= WindowTopRow() && LocalRow <= WindowBottom, "LocalRow %d outside %d..%d", LocalRow,
             WindowTopRow(), WindowBottom);
  const int width = platform::WindowRight() - platform::WindowLeft() + 1;
  const int height = platform::WindowBottomRow() - platform::WindowTop() + 1;
  FUZZ_CHECK(platform::CursorColumn() >= 1 && platform::CursorColumn() <= width && platform::CursorRow() >= 1 &&
                 platform::CursorRow() <= height,
             "cursor %d,%d outside the window", platform::CursorColumn(), platform::CursorRow());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  platform::sim::StartSimMachine({});
  ResetDoorRuntime();
  ScreenInit();
  const bool ansi = in.ConsumeBool();
  GraphicsMode = ansi ? "ANS" : "ASC";
  const bool panel = in.ConsumeBool();
  DoorInfo.SetFlag(DoorInfoField::statusLineOn, panel);
  DoorInfo.SetFlag(DoorInfoField::localSession, true);
  // A pause polls keys and the time checks: the session has time, and any
  // end it came to would write its files in a scratch folder.
  SimBbs& scratch = FuzzBbs();
  HostConfig.SetString(HostConfigField::doorDirectory, scratch.dir, 80);
  HostConfig.SetString(HostConfigField::captureDirectory, scratch.dir, 80);
  DoorInfo.SetInt32(DoorInfoField::secondsLeft, 3600);
  SessionStartTick = StatusRefreshTick = LastActivityTick = platform::BiosTicks();
  WindowBottom = 25;
  platform::SetWindow(1, WindowTopRow(), 80, WindowBottom);
  LocalCol = in.ConsumeIntegralInRange<uint8_t>(1, 80);
  LocalRow = in.ConsumeIntegralInRange<uint8_t>(WindowTopRow(), WindowBottom);
  platform::MoveCursor(LocalCol, LocalRow - WindowTopRow() + 1);
  // A caller on line: a 16550A at COM1 through the real serial layer.
  platform::sim::ScriptedLine line;
  if (in.ConsumeBool()) {
    platform::UartWiring com1 = platform::StandardUartWiring(1);
    com1.line = &line;
    platform::InstallUart(com1);
    PortCoreStartup();
    UartStartup();
    TimerStartup();
    OpenPort(SessionPort, 0, DoorRingSize, DoorRingSize);
    FUZZ_CHECK(SessionPort != nullptr, "COM1 did not open (%u)", AsyncStatus);
    DoorInfo.SetFlag(DoorInfoField::localSession, false);
  }
  // Everything the caller has been sent, the output ring drained to the line.
  auto Drained = [&] {
    if (SessionPort != nullptr) DrainOutput(SessionPort, 100);
    return line.Sent();
  };
  std::vector<uint8_t> panelCells;
  if (panel)
    for (int column = 1; column <= 80; ++column) {
      panelCells.push_back(platform::sim::ScreenCharacter(1, column));
      panelCells.push_back(platform::sim::ScreenAttribute(2, column));
    }

  const int rc = platform::sim::RunUntilHalt([&] {
    while (in.remaining_bytes() > 0) {
      const uint8_t op = in.ConsumeIntegral<uint8_t>();
      std::string text = in.ConsumeRandomLengthString(300);
      ShortString shortText(text);
      // A pause byte waits for a key: one is there for each.
      for (int i = 0; i < shortText.Length(); ++i)
        if (shortText[i] == 0x01) platform::sim::ScheduleKey(platform::sim::NowMs(), ' ');
      const bool escapes = shortText.View().find('\x1b') != std::string_view::npos;
      // What the caller gets of this operation alone.
      const size_t sentBefore = Drained().size();
      switch (op % 8) {
        case 0: WriteCoded(shortText); break;
        case 1: WriteCodedLine(shortText); break;
        case 2: WriteRaw(shortText); break;
        case 3: WriteRawLine(shortText); break;
        case 4: PutLocal(shortText); break;
        case 5: EraseChars(static_cast<uint8_t>(op)); break;
        case 6: {
          int width = op % 90;
          ShortString left = AlignLeft(shortText, width), right = AlignRight(shortText, width);
          // Both give exactly the width (at most 50 columns), the text cut or padded.
          const int want = std::min(width, 50);
          FUZZ_CHECK(left.Length() == want && right.Length() == want, "aligned %d to %d: left %d, right %d",
                     shortText.Length(), width, left.Length(), right.Length());
          const int kept = std::min(want, static_cast<int>(shortText.Length()));
          FUZZ_CHECK(left.View().substr(0, kept) == shortText.View().substr(0, kept), "AlignLeft lost the text");
          if (shortText.Length() < want)
            FUZZ_CHECK(right.View().substr(want - kept) == shortText.View(), "AlignRight lost the text");
          break;
        }
        case 7: {
          // The chat keeps its line at 80 characters; from such a line the
          // wrap carries less than a line (a longer one, after a TAB, it keeps).
          ShortString chat = shortText;
          if (WrapChatLine(chat) && shortText.Length() <= 80)
            FUZZ_CHECK(chat.Length() < 80, "wrapped chat line of %d", chat.Length());
          break;
        }
      }
      if (op % 8 <= 1 && !escapes) CheckDoorSequences(Drained().substr(sentBefore), ansi);
      if (op % 8 <= 1 || op % 8 == 4) CheckPosition();
    }
  });
  FUZZ_CHECK(rc == -1, "output ended the program (%d)", rc);
  if (SessionPort != nullptr) ClosePort(SessionPort);
  platform::RemoveUarts();  // before the line goes
  if (panel) {
    size_t k = 0;
    for (int column = 1; column <= 80; ++column) {
      FUZZ_CHECK(panelCells[k++] == platform::sim::ScreenCharacter(1, column), "panel row 1 written");
      FUZZ_CHECK(panelCells[k++] == platform::sim::ScreenAttribute(2, column), "panel row 2 written");
    }
  }
  return 0;
}
