#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/heap.h"
#include "platform/node_status.h"
#include "platform/pc/cpu.h"
#include "platform/pc/uart_model.h"
#include "platform/settings.h"
#include "platform/video.h"

namespace platform {

namespace machine_state {
Machine* Installed = nullptr;
unsigned QuietCalls = 0;
bool Resting = false;
}  // namespace machine_state

namespace {
using machine_state::Installed;
using machine_state::QuietCalls;
using machine_state::Resting;
// A door that polls finds nothing new many times a tick; QuietCallsBeforeIdle
// quiet calls in a row means it is waiting. Once it has waited and nothing
// but the clock has moved since (the wait ran out at the tick or at a
// device's event), QuietCallsWhileResting are enough: the door is still
// waiting, and each tick it wakes for costs it only these few calls. A wait
// ended by a key, a caller or a signal is activity: the door gets the full
// count to find what came.
}  // namespace

void NoMachineInstalled() {
  std::fputs("chimewell: no machine installed\n", stderr);
  std::abort();
}

void InstallMachine(Machine* machine) {
  Installed = machine;
  QuietCalls = 0;
  Resting = false;
  // Power-on: the display comes up as the configured adapter, blank.
  AdapterModel model = AdapterModel::Vga;
  std::string adapter = machine->EnvironmentValue("CHIMEWELL_ADAPTER");
  if (!adapter.empty() && !ParseAdapterModel(adapter.c_str(), model)) {
    model = AdapterModel::Vga;
    RejectSetting("CHIMEWELL_ADAPTER", adapter, "vga, mcga, ega, ega-mono, cga, mda");
  }
  ConfigureAdapter(model, machine->ScreenRows());
  CheckHeapSetting();
  CheckPageAnswerSetting();
}

void IdleAfterQuietCalls() {
  QuietCalls = 0;
  Resting = true;  // unless the wait says it was ended by more than the clock
  CurrentMachine().Idle();
  ServiceDevices();
}

void ServiceDevices() {
  ServiceUarts();
  DeliverInterrupts();
}

void NoteTick() { QuietCalls = 0; }

void NoteWork() { Resting = false; }

}  // namespace platform
