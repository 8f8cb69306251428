#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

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
}

void IdleAfterQuietCalls() {
  QuietCalls = 0;
  Resting = true;  // unless the wait says it was ended by more than the clock
  CurrentMachine().Idle();
  ServiceDevices();
}

void NoteTick() { QuietCalls = 0; }

void NoteWork() { Resting = false; }

}  // namespace platform
