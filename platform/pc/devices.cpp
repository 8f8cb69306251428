// The PC's devices served together at every platform call (machine.h).

#include "platform/machine.h"
#include "platform/pc/cpu.h"
#include "platform/pc/uart_model.h"

namespace platform {

// Only the UARTs move with the clock; the 8259 pair and the CRT status
// register change at their port accesses alone.
void ServiceDevices() {
  ServiceUarts();
  DeliverInterrupts();
}

}  // namespace platform
