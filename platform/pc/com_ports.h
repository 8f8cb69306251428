#pragma once
// The PC's COM ports and where each one's UART answers by default, for the
// UART models the machine wires and the serial layer that drives them.

#include <cstdint>

namespace platform {

constexpr int ComPortCount = 8;

struct ComAddress {
  uint16_t base;
  uint8_t irq;
};
// COM1 to COM8 (index 0 is COM1): COM1 3F8h/4, COM2 2F8h/3, COM3 3E8h/4,
// COM4 2E8h/3, COM5 to COM8 4220h, 4228h, 5220h, 5228h on IRQ 3.
constexpr ComAddress StandardComAddresses[ComPortCount] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};

}  // namespace platform
