// The local ANSI interpreter on any byte stream raw output could carry to the
// caller, with or without the status panel, colours on or off: its parameter
// buffer stays capped, the cursor stays inside the window, the panel rows are
// never written, and it comes back to its ground state after a sequence ends.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "door/ansi.h"
#include "door/door_startup.h"
#include "door/host_records.h"
#include "fuzz/fuzz_check.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

namespace {

void CheckCursorInWindow() {
  const int width = platform::WindowRight() - platform::WindowLeft() + 1;
  const int height = platform::WindowBottomRow() - platform::WindowTop() + 1;
  FUZZ_CHECK(platform::CursorColumn() >= 1 && platform::CursorColumn() <= width && platform::CursorRow() >= 1 &&
                 platform::CursorRow() <= height,
             "cursor %d,%d outside the %dx%d window", platform::CursorColumn(), platform::CursorRow(), width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  platform::sim::SimOptions options;
  options.rows = in.ConsumeBool() ? 25 : in.ConsumeIntegralInRange(25, 50);
  platform::sim::StartSimMachine(options);
  ResetDoorRuntime();
  const bool panel = in.ConsumeBool();
  DoorInfo.SetFlag(DoorInfoField::statusLineOn, panel);
  HostConfig.SetFlag(HostConfigField::localAnsiNoColour, in.ConsumeBool());
  const int rows = platform::ScreenRows();
  platform::SetWindow(1, panel ? 3 : 1, 80, rows);
  // Something on the panel rows, which the interpreter must never touch.
  std::vector<uint8_t> panelCells;
  if (panel) {
    for (int row = 1; row <= 2; ++row)
      for (int column = 1; column <= 80; ++column) {
        panelCells.push_back(platform::sim::ScreenCharacter(row, column));
        panelCells.push_back(platform::sim::ScreenAttribute(row, column));
      }
  }
  platform::TextAttr = in.ConsumeIntegral<uint8_t>();
  std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  const int rc = platform::sim::RunUntilHalt([&] {
    for (uint8_t c : bytes) {
      AnsiPutChar(c);
      FUZZ_CHECK(AnsiParams.Length() <= 10, "%d parameter characters kept", AnsiParams.Length());
      CheckCursorInWindow();
    }
    // Any sequence in progress ends with a final byte.
    AnsiPutChar('m');
    FUZZ_CHECK(AnsiMode == AnsiState::Ground || AnsiMode == AnsiState::Escape,
               "still inside a sequence after a final byte");
    AnsiPutChar('x');
    FUZZ_CHECK(AnsiMode == AnsiState::Ground, "not back in the ground state");
  });
  FUZZ_CHECK(rc == -1, "the interpreter ended the program (%d)", rc);
  if (panel) {
    size_t k = 0;
    for (int row = 1; row <= 2; ++row)
      for (int column = 1; column <= 80; ++column) {
        FUZZ_CHECK(panelCells[k++] == platform::sim::ScreenCharacter(row, column) &&
                       panelCells[k++] == platform::sim::ScreenAttribute(row, column),
                   "panel cell %d,%d written", row, column);
      }
  }
  return 0;
}
