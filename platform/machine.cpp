/*
 * Holds the state behind the inline functions of machine.h and resets it for each machine
 * installed.
 */
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/waiting.h"

namespace platform {

namespace machine_state {
Machine* Installed = nullptr;
uint64_t ClockUs = 0;
unsigned ClockReuses = 0;
unsigned ServiceCountdown = 1;
uint8_t BeforeAccess = DevicesBehind;
}  // namespace machine_state

void NoMachineInstalled() {
  std::fputs("chimewell: no machine installed\n", stderr);
  std::abort();
}

void InstallMachine(Machine* machine) {
  machine_state::Installed = machine;
  // With no reuses left, the next MachineNowUs asks the new machine instead of answering the
  // previous one's ClockUs.
  machine_state::ClockReuses = 0;
  MarkDevicesBehind();
  machine_state::ServiceCountdown = 1;
  ResetWaiting();
}

}  // namespace platform
