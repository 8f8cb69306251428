/*
 * Installs the machine, then configures the display from its environment and row count, and last
 * runs the heap and page-answer setting checks.
 */
#include "platform/power_on.h"

#include <string>

#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/pc/video.h"
#include "platform/settings.h"

namespace platform {

void PowerOnMachine(Machine* machine) {
  InstallMachine(machine);
  AdapterModel model = AdapterModel::Vga;
  std::string adapter = machine->EnvironmentValue("CHIMEWELL_ADAPTER");
  if (!adapter.empty() && !ParseAdapterModel(adapter.c_str(), model)) {
    // Set again so that the result does not depend on what a failed parse left in model.
    model = AdapterModel::Vga;
    RejectSetting("CHIMEWELL_ADAPTER", adapter, "vga, mcga, ega, ega-mono, cga, mda");
  }
  ConfigureAdapter(model, machine->ScreenRows());
  CheckHeapSetting();
  CheckPageAnswerSetting();
}

}  // namespace platform
