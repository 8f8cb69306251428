#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/heap.h"
#include "platform/pc/cpu.h"
#include "platform/pc/uart_model.h"
#include "platform/settings.h"
#include "platform/video.h"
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
  // Power-on: the display comes up as the configured adapter, blank.
  AdapterModel model = AdapterModel::Vga;
  std::string adapter = machine->EnvironmentValue("CHIMEWELL_ADAPTER");
  if (!adapter.empty() && !ParseAdapterModel(adapter.c_str(), model)) {
    model = AdapterModel::Vga;
    RejectSetting("CHIMEWELL_ADAPTER", adapter, "vga, mcga, ega, ega-mono, cga, mda");
  }
  ConfigureAdapter(model, machine->ScreenRows());
  CheckHeapSetting();
}

void ServiceDevices() {
  ServiceUarts();
  DeliverInterrupts();
}

}  // namespace platform
