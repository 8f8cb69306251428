#pragma once
// The BIOS data the serial layer reads: the model byte at F000:FFFE and the
// system configuration table of interrupt 15h, function C0h.

#include <cstdint>

namespace platform {

// Registers of a software interrupt call, as far as the BIOS services use them.
struct CpuRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0;
  bool carry = false;
};

// One byte of the machine's memory at segment:offset (the ROM's model byte,
// the configuration table that interrupt 15h points at).
uint8_t ReadMemoryByte(uint16_t segment, uint16_t offset);

// Interrupt 15h. Function C0h (AH) answers the configuration table in ES:BX
// with the carry clear, or sets the carry on a machine without it.
void BiosInterrupt15(CpuRegisters& registers);

// What the machine is, for the model byte and the table.
enum class BiosModel : uint8_t {
  At,         // model byte FCh, submodel 01h: an AT (the default)
  Ps2,        // model byte FCh, submodel 04h: a PS/2 model 50/60 (Micro Channel)
  Xt,         // model byte FEh: no configuration table
  AtNoTable,  // model byte FCh, interrupt 15h C0h answers carry set
  Ps2Model30,  // model byte FAh, submodel 00h: a PS/2 model 30 (8086, ISA bus)
  AtOemSubmodel,  // model byte FCh, submodel 81h: a vendor's submodel (bit 7 set)
};
// Power-on is BiosModel::At.
void ConfigureBios(BiosModel model);

// Where the configuration table lies in the ROM.
constexpr uint16_t BiosRomSegment = 0xF000;
constexpr uint16_t ConfigurationTableOffset = 0xE6F5;

}  // namespace platform
