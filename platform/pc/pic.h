#pragma once
// The AT's pair of 8259A interrupt controllers: the first at 20h/21h, the
// second at A0h/A1h with its INT output on the first's IR2.
//
// Requests are edge-triggered, as on the ISA bus: a rising IRQ line sets its
// request bit, a line that stays high asks no more, and a line that falls
// before the processor acknowledges it withdraws the request. The priority
// is fixed, IR0 highest. Rotation, special mask mode and the poll command
// are not modelled; nothing on this machine uses them.

#include <cstdint>

namespace platform {

// The two controllers' ports: command (OCW2, OCW3, ICW1) and data (IMR, ICW2
// to ICW4). Each controller maps its own pair on the port bus.
constexpr uint16_t PicMasterCommand = 0x20;
constexpr uint16_t PicMasterMask = 0x21;
constexpr uint16_t PicSlaveCommand = 0xA0;
constexpr uint16_t PicSlaveMask = 0xA1;
// The first controller's input the second's INT drives.
constexpr uint8_t PicCascadeIrq = 2;
// The vector bases the BIOS programs: IRQ 0 to 7 at 08h, IRQ 8 to 15 at 70h.
constexpr uint8_t PicMasterVectorBase = 0x08;
constexpr uint8_t PicSlaveVectorBase = 0x70;
constexpr uint8_t IrqVector(uint8_t irq) {
  return static_cast<uint8_t>(irq < 8 ? PicMasterVectorBase + irq : PicSlaveVectorBase + (irq & 7));
}

// Drives IRQ line 0 to 15 (8 to 15 are the second controller's IR0 to IR7).
// A device calls it with its line level whenever that level may have changed.
void SetIrqLine(uint8_t irq, bool level);

namespace pic_state {
// The first controller's INT, kept current at every change, for the inline
// test below: the processor asks at every platform call.
extern bool IntOutput;
}  // namespace pic_state

// The first controller's INT output: a request the processor should take.
inline bool PicInterruptPending() { return pic_state::IntOutput; }
// The interrupt acknowledge cycle: moves the highest request into service and
// answers its vector. With nothing to acknowledge it answers the spurious
// vector of IR7 (base + 7) and sets no in-service bit.
uint8_t PicAcknowledge();

// The state the BIOS leaves: both initialised for the PC (vector bases 08h
// and 70h, cascade on IR2), every request and in-service bit clear, the serial
// IRQs masked (first B8h, second FFh), every IRQ line low.
void PicReset();

// What the two controllers hold, for tests and diagnostics.
struct PicState {
  uint8_t irr = 0, isr = 0, imr = 0, vectorBase = 0;
};
PicState PicRegisters(bool second);

}  // namespace platform
