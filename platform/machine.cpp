#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
Machine* Installed = nullptr;
unsigned QuietCalls = 0;
// A door that polls finds nothing new many times a tick; this many quiet
// calls in a row means it is waiting.
constexpr unsigned QuietCallsBeforeIdle = 64;
}  // namespace

Machine& CurrentMachine() {
  if (Installed == nullptr) {
    std::fputs("chimewell: no machine installed\n", stderr);
    std::abort();
  }
  return *Installed;
}

void InstallMachine(Machine* machine) {
  Installed = machine;
  QuietCalls = 0;
}

void NoteQuietCall() {
  Machine& machine = CurrentMachine();
  machine.Service();
  if (++QuietCalls >= QuietCallsBeforeIdle) {
    QuietCalls = 0;
    machine.Idle();
  }
}

void NoteActivity() { QuietCalls = 0; }

}  // namespace platform
