#include "platform/ports.h"

#include "platform/machine.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/video.h"

namespace platform {

namespace {

PortDevice* Devices[0x10000];

// The CRT status register: the bits move on every read, so a program that
// waits for a retrace sees one begin within a few reads.
class CrtStatus : public PortDevice {
 public:
  uint8_t In(uint16_t) override {
    ++reads_;
    uint8_t value = 0;
    if (reads_ % 4 >= 2) value |= CrtDisplayInactive;
    if (reads_ % 64 >= 60) value |= CrtVerticalRetrace | CrtDisplayInactive;
    return value;
  }
  void Out(uint16_t, uint8_t) override {}

 private:
  unsigned reads_ = 0;
};

CrtStatus Crt;

// The devices that are not mapped into the table.
[[gnu::noinline]] PortDevice* FixedDeviceAt(uint16_t port) {
  if ((port & 0xFFFE) == 0x20 || (port & 0xFFFE) == 0xA0) return &PicPorts();
  // Only a colour adapter has the colour status port.
  if (port == CrtStatusPort && Video().adapter != AdapterModel::Mda) return &Crt;
  return nullptr;
}

inline PortDevice* DeviceAt(uint16_t port) {
  PortDevice* device = Devices[port];
  return device != nullptr ? device : FixedDeviceAt(port);
}

}  // namespace

// An interrupt made pending before the access is taken before it, one a
// write raised right after it, as between two instructions.
uint8_t PortIn(uint16_t port) {
  PortDevice* device = DeviceAt(port);
  if (device == nullptr || !device->servicesItself) ServiceDevices();
  // A read raises no request, so nothing new is due after it.
  return device != nullptr ? device->In(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  PortDevice* device = DeviceAt(port);
  if (device == nullptr || !device->servicesItself) ServiceDevices();
  if (device != nullptr) device->Out(port, value);
  DeliverInterrupts();
}

void MapPorts(uint16_t first, uint16_t count, PortDevice* device) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 0x10000; ++p) Devices[p] = device;
}

void UnmapPorts(uint16_t first, uint16_t count) { MapPorts(first, count, nullptr); }

}  // namespace platform
