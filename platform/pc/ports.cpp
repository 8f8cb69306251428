#include "platform/pc/ports.h"

#include <cstdlib>

namespace platform {

namespace {

// Nothing drives the bus: a read floats to FFh, a write goes nowhere.
class OpenBus : public ServedPortDevice<OpenBus> {
 public:
  uint8_t Read(uint16_t) { return 0xFF; }
  void Write(uint16_t, uint8_t) {}
};

constinit OpenBus Nothing;

// The machine's own devices and their ports. The PC has few: the 8259 pair
// maps its four ports one by one, the colour adapter's status register one.
struct MachineRange {
  uint16_t first = 0;
  uint16_t count = 0;
  PortDevice* device = nullptr;
};
constexpr int MaxMachineRanges = 8;
constinit MachineRange MachineRanges[MaxMachineRanges] = {};
constinit int MachineRangeCount = 0;

// What answers a port with no device mapped at it: the machine's own
// device there, or nothing.
PortDevice* MachineDeviceAt(uint32_t port) {
  for (int i = 0; i < MachineRangeCount; ++i) {
    const MachineRange& range = MachineRanges[i];
    if (port >= range.first && port < static_cast<uint32_t>(range.first) + range.count) return range.device;
  }
  return &Nothing;
}

constexpr std::array<PortDevice*, PortCount> OpenBusEverywhere() {
  std::array<PortDevice*, PortCount> devices{};
  for (PortDevice*& device : devices) device = &Nothing;
  return devices;
}

}  // namespace

namespace ports_state {
// Constant-initialised: no static initialiser of this file runs after a
// device's own and undoes its mapping.
constinit std::array<PortDevice*, PortCount> Devices = OpenBusEverywhere();
}  // namespace ports_state

void MapMachinePorts(uint16_t first, uint16_t count, PortDevice* device) {
  if (MachineRangeCount == MaxMachineRanges) std::abort();  // one device more than the PC has: raise the bound
  MachineRanges[MachineRangeCount++] = {first, count, device};
  MapPorts(first, count, device);
}

void MapPorts(uint16_t first, uint16_t count, PortDevice* device) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < PortCount; ++p)
    ports_state::Devices[p] = device != nullptr ? device : MachineDeviceAt(p);
}

void UnmapPorts(uint16_t first, uint16_t count) { MapPorts(first, count, nullptr); }

void ServiceDevicesBeforeAccess() { ServiceDevices(); }

}  // namespace platform
