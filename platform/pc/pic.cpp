#include "platform/pc/pic.h"

#include "platform/pc/ports.h"

namespace platform {

namespace pic_state {
Controller First;
Controller Second;
}  // namespace pic_state

namespace {

using pic_state::Controller;
using pic_state::First;
using pic_state::HighestPriority;
using pic_state::RefreshFirst;
using pic_state::Second;

// OCW and ICW bits of the command port.
constexpr uint8_t Icw1Marker = 0x10;
constexpr uint8_t Icw1NeedsIcw4 = 0x01;
constexpr uint8_t Icw1Single = 0x02;
constexpr uint8_t Ocw3Marker = 0x08;
constexpr uint8_t Ocw3ReadRegister = 0x02;  // RR: bit 0 chooses ISR (1) or IRR (0)
constexpr uint8_t Ocw3ReadIsr = 0x01;
constexpr uint8_t Ocw2Eoi = 0x20;
constexpr uint8_t Ocw2Specific = 0x40;
constexpr uint8_t Icw4AutoEoi = 0x02;

}  // namespace

void Controller::SetInput(int input, bool level) {
  uint8_t bit = static_cast<uint8_t>(1u << input);
  if (level && !(levels & bit)) irr |= bit;
  if (!level) irr &= static_cast<uint8_t>(~bit);
  levels = level ? (levels | bit) : (levels & static_cast<uint8_t>(~bit));
}

void Controller::OtherCommand(uint8_t value) {
  if (value & Icw1Marker) {
    // ICW1: a fresh start. Inputs already high need a new edge.
    irr = 0;
    isr = 0;
    imr = 0;
    readIsr = false;
    autoEoi = false;
    needIcw3 = !(value & Icw1Single);
    needIcw4 = (value & Icw1NeedsIcw4) != 0;
    initStep = 2;
    return;
  }
  if (value & Ocw3Marker) {
    if (value & Ocw3ReadRegister) readIsr = (value & Ocw3ReadIsr) != 0;
    return;
  }
  if (value & Ocw2Eoi) {
    // Rotating forms end the interrupt like their plain ones; the priority
    // stays fixed.
    if (value & Ocw2Specific)
      isr &= static_cast<uint8_t>(~(1u << (value & 7)));
    else if (int level = HighestPriority(isr); level < 8)
      isr &= static_cast<uint8_t>(~(1u << level));
  }
}

void Controller::Data(uint8_t value) {
  switch (initStep) {
    case 2:
      vectorBase = value & 0xF8;
      initStep = needIcw3 ? 3 : (needIcw4 ? 4 : 0);
      return;
    case 3:
      initStep = needIcw4 ? 4 : 0;
      return;
    case 4:
      autoEoi = (value & Icw4AutoEoi) != 0;
      initStep = 0;
      return;
    default:
      imr = value;
  }
}

namespace {

// The second controller's INT is a level on the first's IR2; after every
// change the first's INT is worked out again.
void Refresh() {
  First.SetInput(PicCascadeIrq, Second.Requesting() != 8);
  pic_state::SetIntOutput(First.Requesting() != 8);
}

// Each of the four ports is a device of its own, so that an access (the
// handler's EOI at every interrupt) goes straight to its register.
template <bool IsSecond, bool IsData>
class PicPort : public ServedPortDevice<PicPort<IsSecond, IsData>> {
 public:
  uint8_t Read(uint16_t) {
    const Controller& c = IsSecond ? Second : First;
    if (IsData) return c.imr;
    return c.readIsr ? c.isr : c.irr;
  }
  void Write(uint16_t, uint8_t value) {
    Controller& c = IsSecond ? Second : First;
    if (IsData)
      c.Data(value);
    else
      c.Command(value);
    if (IsSecond)
      Refresh();
    else
      RefreshFirst();
  }
};

PicPort<false, false> FirstCommandPort;
PicPort<false, true> FirstMaskPort;
PicPort<true, false> SecondCommandPort;
PicPort<true, true> SecondMaskPort;

struct PowerOn {
  PowerOn() {
    MapMachinePorts(PicMasterCommand, 1, &FirstCommandPort);
    MapMachinePorts(PicMasterMask, 1, &FirstMaskPort);
    MapMachinePorts(PicSlaveCommand, 1, &SecondCommandPort);
    MapMachinePorts(PicSlaveMask, 1, &SecondMaskPort);
    PicReset();
  }
} AtStart;

}  // namespace

namespace pic_state {

void SetSecondIrqLine(uint8_t irq, bool level) {
  if (irq >= 16) return;
  // IR2 of the first is the cascade; the bus's IRQ 2 pin is IRQ 9 on an AT.
  const int input = irq >= 8 ? irq - 8 : 1;
  if (((Second.levels >> input) & 1) == static_cast<unsigned>(level)) return;
  Second.SetInput(input, level);
  Refresh();
}

uint8_t AcknowledgeSecond() {
  int slave = Second.Acknowledge();
  Refresh();
  // A request withdrawn before the acknowledge is the second's IR7, with the
  // first's IR2 in service all the same.
  return static_cast<uint8_t>(Second.vectorBase + (slave == 8 ? 7 : slave));
}

}  // namespace pic_state

void PicReset() {
  First.levels = 0;
  Second.levels = 0;
  First.Reset(PicMasterVectorBase, 0xB8);
  Second.Reset(PicSlaveVectorBase, 0xFF);
  Refresh();
}

PicState PicRegisters(bool second) {
  const Controller& c = second ? Second : First;
  return {c.irr, c.isr, c.imr, c.vectorBase};
}

}  // namespace platform
