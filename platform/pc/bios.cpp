#include "platform/pc/bios.h"

namespace platform {

namespace {

struct RomImage {
  uint8_t modelByte;
  bool hasTable;
  // Length word (8), model, submodel, BIOS revision, feature bytes 1 to 5.
  uint8_t table[10];
};

// Feature byte 1: 40h a second 8259, 20h a real-time clock, 10h the keyboard
// intercept, 04h an extended BIOS data area, 02h Micro Channel.
constexpr RomImage Images[] = {
    {0xFC, true, {8, 0, 0xFC, 0x01, 0x00, 0x70, 0, 0, 0, 0}},     // At
    {0xFC, true, {8, 0, 0xFC, 0x04, 0x00, 0x76, 0x40, 0, 0, 0}},  // Ps2
    {0xFE, false, {}},                                            // Xt
    {0xFC, false, {}},                                            // AtNoTable
    {0xFA, true, {8, 0, 0xFA, 0x00, 0x00, 0x30, 0, 0, 0, 0}},     // Ps2Model30
    {0xFC, true, {8, 0, 0xFC, 0x81, 0x00, 0x70, 0, 0, 0, 0}},     // AtOemSubmodel
};

const RomImage* Rom = &Images[0];

}  // namespace

uint8_t ReadMemoryByte(uint16_t segment, uint16_t offset) {
  uint32_t linear = (static_cast<uint32_t>(segment) << 4) + offset;
  if (linear == 0xFFFFE) return Rom->modelByte;
  uint32_t table = (static_cast<uint32_t>(BiosRomSegment) << 4) + ConfigurationTableOffset;
  if (Rom->hasTable && linear >= table && linear < table + sizeof Rom->table) return Rom->table[linear - table];
  // Memory nothing here describes reads as blank ROM or free RAM.
  return linear >= 0xF0000 ? 0xFF : 0x00;
}

void BiosInterrupt15(CpuRegisters& registers) {
  uint8_t function = static_cast<uint8_t>(registers.ax >> 8);
  if (function == 0xC0 && Rom->hasTable) {
    registers.es = BiosRomSegment;
    registers.bx = ConfigurationTableOffset;
    registers.ax &= 0x00FF;  // AH 0: success
    registers.carry = false;
    return;
  }
  // AH 86h: the function is not supported.
  registers.ax = static_cast<uint16_t>(0x8600 | (registers.ax & 0x00FF));
  registers.carry = true;
}

void ConfigureBios(BiosModel model) {
  unsigned index = static_cast<unsigned>(model);
  Rom = &Images[index < sizeof Images / sizeof Images[0] ? index : 0];
}

}  // namespace platform
