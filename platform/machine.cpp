#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/waiting.h"

namespace platform {

namespace machine_state {
Machine* Installed = nullptr;
}  // namespace machine_state

void NoMachineInstalled() {
  std::fputs("chimewell: no machine installed\n", stderr);
  std::abort();
}

void InstallMachine(Machine* machine) {
  machine_state::Installed = machine;
  ResetWaiting();
}

}  // namespace platform
