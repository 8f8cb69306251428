#include "platform/ports.h"

#include "platform/machine.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/video.h"

namespace platform {

namespace {

// The CRT status register: the bits move on every read, so a program that
// waits for a retrace sees one begin within a few reads. Only a colour
// adapter has the port; on an MDA nothing answers there.
class CrtStatus : public PortDevice {
 public:
  uint8_t In(uint16_t) override {
    if (Video().adapter == AdapterModel::Mda) return 0xFF;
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

// Nothing drives the bus: a read floats to FFh, a write goes nowhere.
class OpenBus : public PortDevice {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
};

CrtStatus Crt;
OpenBus Nothing;

// What answers a port with no device mapped at it: the machine's own
// devices, or nothing.
PortDevice* FixedDeviceAt(uint32_t port) {
  if ((port & 0xFFFE) == 0x20 || (port & 0xFFFE) == 0xA0) return &PicPorts();
  if (port == CrtStatusPort) return &Crt;
  return &Nothing;
}

struct FillTable {
  FillTable() {
    for (uint32_t p = 0; p < 0x10000; ++p) ports_state::Devices[p] = FixedDeviceAt(p);
  }
} AtStart;

}  // namespace

namespace ports_state {
PortDevice* Devices[0x10000];
}  // namespace ports_state

void MapPorts(uint16_t first, uint16_t count, PortDevice* device) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 0x10000; ++p)
    ports_state::Devices[p] = device != nullptr ? device : FixedDeviceAt(p);
}

void UnmapPorts(uint16_t first, uint16_t count) { MapPorts(first, count, nullptr); }

}  // namespace platform
