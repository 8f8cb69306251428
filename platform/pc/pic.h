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

#include "platform/machine.h"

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

namespace pic_state {

// Index of the lowest set bit (the highest priority), 8 when none is.
inline int HighestPriority(uint8_t bits) { return bits == 0 ? 8 : __builtin_ctz(bits); }

// One controller's registers. In the header for the inline edge and
// acknowledge below: a UART's interrupt changes its line twice a byte.
struct Controller {
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t imr = 0;
  uint8_t levels = 0;  // the input levels last seen, for edge detection
  uint8_t vectorBase = 0;
  bool readIsr = false;
  bool autoEoi = false;
  int initStep = 0;  // 0: initialised; 2, 3, 4: the ICW expected next
  bool needIcw3 = false;
  bool needIcw4 = false;

  void Reset(uint8_t base, uint8_t mask) { *this = Controller{0, 0, mask, levels, base}; }

  // The input that INT asks for, or 8: an unmasked request above every level
  // in service.
  int Requesting() const {
    uint8_t requests = irr & static_cast<uint8_t>(~imr);
    if (requests == 0 || initStep != 0) return 8;
    int request = HighestPriority(requests);
    return request < HighestPriority(isr) ? request : 8;
  }
  void SetInput(int input, bool level);
  // INTA: answers the input taken into service, or 8 (spurious).
  int Acknowledge() {
    int input = Requesting();
    if (input == 8) return 8;
    uint8_t bit = static_cast<uint8_t>(1u << input);
    irr &= static_cast<uint8_t>(~bit);
    if (!autoEoi) isr |= bit;
    return input;
  }
  // A command byte. The non-specific EOI, which every handler writes at
  // every interrupt, is done here: the highest level in service ends.
  void Command(uint8_t value) {
    if (value == NonSpecificEoi)
      isr &= static_cast<uint8_t>(isr - 1);
    else
      OtherCommand(value);
  }
  void OtherCommand(uint8_t value);
  void Data(uint8_t value);

  static constexpr uint8_t NonSpecificEoi = 0x20;
};

extern Controller First;
extern Controller Second;
// The first controller's INT is the RequestWaiting bit of BeforeAccess, kept
// current at every change: a request raised is something to do before the
// next access, and the processor asks at every platform call.
inline bool IntOutput() { return machine_state::BeforeAccess & RequestWaiting; }
inline void SetIntOutput(bool level) {
  if (level)
    machine_state::BeforeAccess |= RequestWaiting;
  else
    machine_state::BeforeAccess &= static_cast<uint8_t>(~RequestWaiting);
}

// The first controller's INT worked out again after a change to it alone:
// the second's INT, and so IR2, are as the last change to the second left them.
inline void RefreshFirst() { SetIntOutput(First.Requesting() != 8); }

// SetIrqLine for IRQ 2 and 8 to 15, the second controller's inputs.
void SetSecondIrqLine(uint8_t irq, bool level);
// PicAcknowledge of the cascade's IR2: the second controller's vector.
uint8_t AcknowledgeSecond();

}  // namespace pic_state

// Drives IRQ line 0 to 15 (8 to 15 are the second controller's IR0 to IR7).
// A device calls it with its line level whenever that level may have changed.
inline void SetIrqLine(uint8_t irq, bool level) {
  using namespace pic_state;
  if (irq >= 8 || irq == PicCascadeIrq) {
    SetSecondIrqLine(irq, level);
    return;
  }
  // A line that keeps its level changes nothing: a request is only ever
  // set at a rising edge and is gone once the line is low.
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  if (((First.levels & bit) != 0) == level) return;
  First.levels ^= bit;
  // A request added can only raise INT, one withdrawn can only drop it: the
  // output is worked out again only when it can change.
  if (level) {
    First.irr |= bit;
    // With INT low, every unmasked request stood at or below the highest
    // level in service; the new one raises INT only from above it.
    if (!IntOutput())
      SetIntOutput(First.initStep == 0 && !(First.imr & bit) && static_cast<int>(irq) < HighestPriority(First.isr));
  } else {
    First.irr &= static_cast<uint8_t>(~bit);
    if (IntOutput()) RefreshFirst();
  }
}

// The first controller's INT output: a request the processor should take.
inline bool PicInterruptPending() { return pic_state::IntOutput(); }
// The interrupt acknowledge cycle: moves the highest request into service and
// answers its vector. With nothing to acknowledge it answers the spurious
// vector of IR7 (base + 7) and sets no in-service bit.
inline uint8_t PicAcknowledge() {
  using namespace pic_state;
  int input = First.Acknowledge();
  // The input taken was the highest request; put in service, it holds back
  // every other one, and INT falls. Only an automatic EOI leaves the rest.
  if (First.autoEoi)
    RefreshFirst();
  else
    SetIntOutput(false);
  if (input == 8) return static_cast<uint8_t>(First.vectorBase + 7);
  if (input != PicCascadeIrq) return static_cast<uint8_t>(First.vectorBase + input);
  return AcknowledgeSecond();
}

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
