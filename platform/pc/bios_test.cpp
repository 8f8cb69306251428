/*
 * Checks the model byte and the interrupt 15h configuration table of the BIOS models, then an
 * unsupported function and the model a new simulated machine starts with. The chosen model is
 * global state, so each test sets its own before it reads.
 */
#include "platform/pc/bios.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_machine.h"

namespace {

using platform::BiosModel;

TEST(BiosTest, ModelByteAndConfigurationTable) {
  struct Case {
    BiosModel model;
    uint8_t modelByte;
    bool table;
    uint8_t tableModel, submodel;
  } cases[] = {
      {BiosModel::At, 0xFC, true, 0xFC, 0x01},
      {BiosModel::Ps2, 0xFC, true, 0xFC, 0x04},
      {BiosModel::Xt, 0xFE, false, 0, 0},
      {BiosModel::AtNoTable, 0xFC, false, 0, 0},
      {BiosModel::Ps2Model30, 0xFA, true, 0xFA, 0x00},
      {BiosModel::AtOemSubmodel, 0xFC, true, 0xFC, 0x81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    platform::ConfigureBios(c.model);
    EXPECT_EQ(platform::ReadMemoryByte(0xF000, 0xFFFE), c.modelByte);
    // FFFFh * 16 + 000Eh and F000h * 16 + FFFEh are both linear FFFFEh.
    EXPECT_EQ(platform::ReadMemoryByte(0xFFFF, 0x000E), c.modelByte) << "the same byte by another segment";
    platform::CpuRegisters r;
    // AL is FFh and the call leaves it there, so the checks below shift AX to see AH alone.
    r.ax = 0xC0FF;
    platform::BiosInterrupt15(r);
    EXPECT_EQ(r.carry, !c.table);
    if (!c.table) {
      EXPECT_EQ(r.ax >> 8, 0x86);
      EXPECT_EQ(r.es, 0);
      EXPECT_EQ(r.bx, 0);
      continue;
    }
    EXPECT_EQ(r.ax >> 8, 0);
    EXPECT_EQ(platform::ReadMemoryByte(r.es, r.bx), 8);
    EXPECT_EQ(platform::ReadMemoryByte(r.es, r.bx + 1), 0);
    EXPECT_EQ(platform::ReadMemoryByte(r.es, r.bx + 2), c.tableModel);
    EXPECT_EQ(platform::ReadMemoryByte(r.es, r.bx + 3), c.submodel);
  }
}

TEST(BiosTest, OtherFunctionsAreUnsupported) {
  platform::ConfigureBios(BiosModel::Ps2);
  platform::CpuRegisters r;
  // The PS/2 model has a table, so the carry must come from function 88h itself and not from a
  // machine without one.
  r.ax = 0x8800;
  platform::BiosInterrupt15(r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax >> 8, 0x86);
}

TEST(BiosTest, AFreshSimulatedMachineIsAnAt) {
  // The XT has another model byte and no table, so a model surviving the start would fail the
  // checks below.
  platform::ConfigureBios(BiosModel::Xt);
  platform::sim::StartSimMachine({});
  EXPECT_EQ(platform::ReadMemoryByte(0xF000, 0xFFFE), 0xFC);
  platform::CpuRegisters r;
  r.ax = 0xC000;
  platform::BiosInterrupt15(r);
  EXPECT_EQ(platform::ReadMemoryByte(r.es, r.bx + 3), 0x01);
}

}  // namespace
