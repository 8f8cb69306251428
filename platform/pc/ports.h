#pragma once
// The 8-bit I/O port bus. Devices are mapped at their ports; an unmapped port
// reads FFh and ignores writes, as on a PC.

#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "platform/pc/cpu.h"

namespace platform {

// A device answering a range of ports. Its In and Out are the whole access:
// each begins with ServiceBeforeAccess (below), a UART's registers in their
// own code, any other device by deriving from ServedPortDevice.
struct PortDevice {
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

// A device of the machine itself (the 8259 pair, the CRT status register)
// maps its ports once, at program start: it answers them whenever nothing
// else is mapped over them.
void MapMachinePorts(uint16_t first, uint16_t count, PortDevice* device);
// A device mapped over any ports, the machine's own included, answers them
// until it is unmapped; then the machine's device answers again, or nothing.
void MapPorts(uint16_t first, uint16_t count, PortDevice* device);
void UnmapPorts(uint16_t first, uint16_t count);

constexpr uint32_t PortCount = 0x10000;

namespace ports_state {
// Every port's device (the open bus where none is mapped), for the inline
// accesses below: the serial handler makes several a byte. Filled before any
// code runs, so a device may map its ports from a static initialiser.
extern std::array<PortDevice*, PortCount> Devices;
}  // namespace ports_state

// ServiceDevices, called out of line and marked cold by the test below, so
// that the accesses that find nothing to do stay small.
[[gnu::noinline, gnu::cold]] void ServiceDevicesBeforeAccess();
// Before every access: the devices and an interrupt they made pending,
// unless they have caught up (which most accesses find: then the clock's
// reading is taken and the access goes to its register).
inline void ServiceBeforeAccess() {
  if (!DevicesCaughtUp()) ServiceDevicesBeforeAccess();
}

// A device that changes at its own accesses alone (the 8259 pair, the CRT
// status register, the open bus): the devices that move with the clock are
// served before each access, so that the access finds the present. Device
// gives Read and Write.
template <class Device>
struct ServedPortDevice : PortDevice {
  uint8_t In(uint16_t port) final {
    ServiceBeforeAccess();
    return static_cast<Device*>(this)->Read(port);
  }
  void Out(uint16_t port, uint8_t value) final {
    ServiceBeforeAccess();
    static_cast<Device*>(this)->Write(port, value);
  }
};

// An interrupt made pending before the access is taken before it, one a
// write raised right after it, as between two instructions.
inline uint8_t PortIn(uint16_t port) {
  // A read raises no request, so nothing new is due after it.
  return ports_state::Devices[port]->In(port);
}

inline void PortOut(uint16_t port, uint8_t value) {
  ports_state::Devices[port]->Out(port, value);
  DeliverInterrupts();
}

}  // namespace platform
