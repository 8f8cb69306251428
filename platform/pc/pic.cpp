#include "platform/pc/pic.h"

#include "platform/pc/ports.h"

namespace platform {

namespace pic_state {
bool IntOutput = false;  // kept current by Refresh and RefreshFirst
}  // namespace pic_state

namespace {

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

// Index of the lowest set bit (the highest priority), 8 when none is.
int HighestPriority(uint8_t bits) { return bits == 0 ? 8 : __builtin_ctz(bits); }

struct Controller {
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t imr = 0;
  uint8_t lines = 0;  // the input levels last seen, for edge detection
  uint8_t vectorBase = 0;
  bool readIsr = false;
  bool autoEoi = false;
  int initStep = 0;  // 0: initialised; 2, 3, 4: the ICW expected next
  bool needIcw3 = false;
  bool needIcw4 = false;

  void Reset(uint8_t base, uint8_t mask) { *this = Controller{0, 0, mask, lines, base}; }

  // The input that INT asks for, or 8: an unmasked request above every level
  // in service.
  int Requesting() const {
    uint8_t requests = irr & static_cast<uint8_t>(~imr);
    if (requests == 0 || initStep != 0) return 8;
    int request = HighestPriority(requests);
    return request < HighestPriority(isr) ? request : 8;
  }

  void SetInput(int input, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << input);
    if (level && !(lines & bit)) irr |= bit;
    if (!level) irr &= static_cast<uint8_t>(~bit);
    lines = level ? (lines | bit) : (lines & static_cast<uint8_t>(~bit));
  }

  // INTA: answers the input taken into service, or 8 (spurious).
  int Acknowledge() {
    int input = Requesting();
    if (input == 8) return 8;
    uint8_t bit = static_cast<uint8_t>(1u << input);
    irr &= static_cast<uint8_t>(~bit);
    if (!autoEoi) isr |= bit;
    return input;
  }

  void Command(uint8_t value) {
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

  void Data(uint8_t value) {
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
};

Controller First;
Controller Second;

using pic_state::IntOutput;

// The second controller's INT is a level on the first's IR2; after every
// change the first's INT is worked out again.
void Refresh() {
  First.SetInput(PicCascadeIrq, Second.Requesting() != 8);
  IntOutput = First.Requesting() != 8;
}
// The same after a change to the first alone: the second's INT, and so IR2,
// are as the last Refresh left them.
inline void RefreshFirst() { IntOutput = First.Requesting() != 8; }

class PicDevice : public PortDevice {
 public:
  uint8_t In(uint16_t port) override {
    Controller& c = (port & 0x80) ? Second : First;
    if (port & 1) return c.imr;
    return c.readIsr ? c.isr : c.irr;
  }
  void Out(uint16_t port, uint8_t value) override {
    Controller& c = (port & 0x80) ? Second : First;
    if (port & 1)
      c.Data(value);
    else
      c.Command(value);
    if (&c == &First)
      RefreshFirst();
    else
      Refresh();
  }
};

PicDevice Device;

struct PowerOn {
  PowerOn() {
    MapMachinePorts(PicMasterCommand, 2, &Device);
    MapMachinePorts(PicSlaveCommand, 2, &Device);
    PicReset();
  }
} AtStart;

}  // namespace

void SetIrqLine(uint8_t irq, bool level) {
  if (irq < 8 && irq != PicCascadeIrq) {
    // A line that keeps its level changes nothing: a request is only ever
    // set at a rising edge and is gone once the line is low.
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (((First.lines & bit) != 0) == level) return;
    First.lines ^= bit;
    // A request added can only raise INT, one withdrawn can only drop it: the
    // output is worked out again only when it can change.
    if (level) {
      First.irr |= bit;
      // With INT low, every unmasked request stood at or below the highest
      // level in service; the new one raises INT only from above it.
      if (!IntOutput)
        IntOutput = First.initStep == 0 && !(First.imr & bit) && static_cast<int>(irq) < HighestPriority(First.isr);
    } else {
      First.irr &= static_cast<uint8_t>(~bit);
      if (IntOutput) RefreshFirst();
    }
    return;
  }
  if (irq >= 16) return;
  // IR2 of the first is the cascade; the bus's IRQ 2 pin is IRQ 9 on an AT.
  const int input = irq >= 8 ? irq - 8 : 1;
  if (((Second.lines >> input) & 1) == static_cast<unsigned>(level)) return;
  Second.SetInput(input, level);
  Refresh();
}

uint8_t PicAcknowledge() {
  int input = First.Acknowledge();
  // The input taken was the highest request; put in service, it holds back
  // every other one, and INT falls. Only an automatic EOI leaves the rest.
  if (First.autoEoi)
    RefreshFirst();
  else
    IntOutput = false;
  if (input == 8) return static_cast<uint8_t>(First.vectorBase + 7);
  if (input != PicCascadeIrq) return static_cast<uint8_t>(First.vectorBase + input);
  int slave = Second.Acknowledge();
  Refresh();
  // A request withdrawn before the acknowledge is the second's IR7, with the
  // first's IR2 in service all the same.
  return static_cast<uint8_t>(Second.vectorBase + (slave == 8 ? 7 : slave));
}

void PicReset() {
  First.lines = 0;
  Second.lines = 0;
  First.Reset(PicMasterVectorBase, 0xB8);
  Second.Reset(PicSlaveVectorBase, 0xFF);
  Refresh();
}

PicState PicRegisters(bool second) {
  const Controller& c = second ? Second : First;
  return {c.irr, c.isr, c.imr, c.vectorBase};
}

}  // namespace platform
