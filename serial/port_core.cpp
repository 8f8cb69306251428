/*
 * Sets up the serial layer before any device layer exists and closes its ports when the program
 * ends. PortCoreStartup fills the operation table with defaults that only report StatusNoDriver,
 * empties the port list and hooks ClosePortsAtExit into the exit chain. A device layer must
 * install its operations after that, since startup overwrites the whole table. At exit each listed
 * port is closed through its own closeHandler, so this code needs no knowledge of the device
 * behind it.
 */
#include "serial/port_core.h"

#include <type_traits>

#include "platform/heap.h"
#include "platform/process.h"

uint16_t AsyncStatus = StatusOk;
PortDriverTable PortDriver{};
ComPort* PortList[PortListSize + 1] = {};

namespace {

platform::ExitStep PreviousExitStep = nullptr;

// One default per slot signature, each doing only what DefaultPortOperation does.
template <typename Result, typename... Args>
Result DefaultSlot(Args...) {
  // The arguments are ignored, so reference parameters keep their values; a slot with a result
  // answers false or 0, as InputWaiting does.
  DefaultPortOperation();
  if constexpr (!std::is_void_v<Result>) return Result{};
}

// Result and Args are deduced from the slot itself, so each gets a default of its exact signature
// without a cast.
template <typename Result, typename... Args>
void FillDefault(Result (*&slot)(Args...)) {
  slot = &DefaultSlot<Result, Args...>;
}

}  // namespace

void DefaultPortOperation() { AsyncStatus = StatusNoDriver; }

void PortCoreStartup() {
  // Clearing first leaves null in any slot not filled below.
  PortDriver = PortDriverTable{};
  FillDefault(PortDriver.OpenPortConfigured);
  FillDefault(PortDriver.OpenPort);
  FillDefault(PortDriver.ClosePort);
  FillDefault(PortDriver.ApplyLineSettings);
  FillDefault(PortDriver.ReadLineSettings);
  FillDefault(PortDriver.WriteControlLines);
  FillDefault(PortDriver.ReadControlLines);
  FillDefault(PortDriver.TakeByte);
  FillDefault(PortDriver.PeekInput);
  FillDefault(PortDriver.QueueByte);
  FillDefault(PortDriver.KickTransmitter);
  FillDefault(PortDriver.InputWaiting);
  FillDefault(PortDriver.OutputRoom);
  FillDefault(PortDriver.SendBreakSignal);
  FillDefault(PortDriver.ArmPort);
  FillDefault(PortDriver.DisarmPort);
  FillDefault(PortDriver.SnapshotUart);
  FillDefault(PortDriver.ReinstateUart);
  // ReportPortError stays empty: it only runs for an open port, which only a
  // device layer can make.
  FillDefault(PortDriver.RefreshLineStatus);
  FillDefault(PortDriver.ModemStatusImage);
  FillDefault(PortDriver.ConfigureHardwareFlow);
  FillDefault(PortDriver.HardwareFlowCondition);
  FillDefault(PortDriver.ConfigureSoftwareFlow);
  FillDefault(PortDriver.SoftwareFlowCondition);
  FillDefault(PortDriver.SetFlowChars);
  FillDefault(PortDriver.BufferUsage);
  FillDefault(PortDriver.DiscardBuffers);
  FillDefault(PortDriver.DefinePortAddress);

  for (int entry = 1; entry <= PortListSize; ++entry) PortList[entry] = nullptr;

  // The old head is saved before it is replaced. Steps hooked in later run earlier, so a device
  // layer started after this has its exit step run before the ports are closed.
  PreviousExitStep = platform::ExitChainHead;
  platform::ExitChainHead = ClosePortsAtExit;
}

void ClosePortsAtExit() {
  // The head names the earlier step again before any close handler runs, so the chain goes on from
  // there instead of entering this step again.
  platform::ExitChainHead = PreviousExitStep;
  for (int entry = 1; entry <= PortListSize; ++entry) {
    ComPort* port = PortList[entry];
    if (port == nullptr) continue;
    // The handler gets the list entry itself by reference, so it can empty it.
    if (port->closeHandler != nullptr)
      port->closeHandler(PortList[entry]);
    else
      PortList[entry] = nullptr;  // no device layer to close it; at least never visit it twice
  }
}

void ReportPortError(ComPort* port, uint16_t code) {
  // Stored before the handler runs, so a handler that reads AsyncStatus finds this code.
  AsyncStatus = code;
  // The handler gets a copy: what it does with the code never reaches AsyncStatus.
  if (port->errorHandler != IgnorePortError && port->errorHandler != nullptr)
    port->errorHandler(port->errorHandlerData, code);
}

void IgnorePortError(uint32_t, uint16_t&) {}

bool NeverAbort() { return false; }

bool TryAllocate(void*& block, uint16_t size) {
  block = platform::HeapAllocate(size);
  return block != nullptr;
}

void ReleaseBlock(void*& block, uint16_t size) {
  if (block == nullptr) return;
  platform::HeapRelease(block, size);
  block = nullptr;
}

// With low above high nothing is within range: 7 in 10..5 fails the first comparison.
bool WithinRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }
