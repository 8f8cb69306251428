/*
 * Runs the serial port code against simulated UARTs, interrupt controllers and a heap. A typical
 * test installs a chip, opens a port on it and compares three views of the result: AsyncStatus,
 * the fields of the port record, and the registers and line state of the chip. The port list,
 * interrupt entries, address table and vectors are shared between ports, so the tests also check
 * that a close or a failed open gives back what it took. A port is used only after AsyncStatus has
 * shown that its open succeeded.
 */
#include "serial/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "serial/port_helpers.h"
#include "support/serial_fixture.h"

using platform::UartChip;

namespace {

// A set bit in the mask means that the IRQ is blocked, so an open IRQ shows as 0.
uint8_t PicMask(bool second) { return platform::PortIn(second ? PicSlaveMask : PicMasterMask); }

// Nothing here sets this back to 0, so a test that expects 0 relies on the handler not having run
// in earlier tests either.
int EarlierHandlerCalls = 0;
void EarlierHandler() { ++EarlierHandlerCalls; }

class UartTest : public SerialFixture {
 protected:
  ComPort* port = nullptr;

  // The result is left in AsyncStatus. Tests assert on it before they touch port, which is null
  // after a failed open.
  void Open(uint8_t comIndex = 0, uint16_t inputSize = 1000, uint16_t outputSize = 1000) {
    OpenPort(port, comIndex, inputSize, outputSize);
  }
};

TEST_F(UartTest, DetectUartTellsEachChipAndLeavesTheFifoAsFound) {
  struct Case {
    UartChip chip;
    UartType type;
    const char* name;
  } cases[] = {
      {UartChip::Uart8250B, Uart8250B, "8250B"},
      {UartChip::Uart16450, Uart16450, "8250A/16450"},
      {UartChip::Uart16550, Uart16550, "16550"},
      {UartChip::Uart16550A, Uart16550A, "16550A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one address, so the chip of the previous case has to go before the next is
    // installed.
    platform::RemoveUarts();
    Install(0x2F8, 3, c.chip);
    EXPECT_EQ(DetectUart(0x2F8, true), c.type);
    EXPECT_STREQ(UartTypeNames[c.type], c.name);
    // The FIFO was off (as a BBS leaves it) and is off again.
    if (c.chip != UartChip::Uart8250B) {
      EXPECT_EQ(platform::PortIn(0x2F8 + uart::Iir) & uart::IirFifoBits, 0);
    }
  }
  // A 16550A whose FIFO was on keeps it on.
  platform::PortOut(0x2F8 + uart::Fcr, 0x81);
  // The 16550A of the last case is still installed here, so this runs on a chip whose FIFO was
  // just switched on.
  EXPECT_EQ(DetectUart(0x2F8, true), Uart16550A);
  EXPECT_EQ(platform::PortIn(0x2F8 + uart::Iir) & uart::IirFifoBits, uart::IirFifoBits);

  EXPECT_EQ(DetectUart(0x3F8, true), UartNone);  // nothing mapped there: every port reads FFh
  EXPECT_STREQ(UartTypeNames[UartNone], "No UART");
  // The FFh read from an empty address has the reserved bits set, so this quick check already
  // tells it from a real chip.
  EXPECT_FALSE(UartReservedBitsClear(0x3F8));
  EXPECT_TRUE(UartReservedBitsClear(0x2F8));
  EXPECT_TRUE(UartIerEchoes(0x2F8));
}

// The cases stop the open at different stages. Whatever was taken by then has to be returned:
// heap, list entry, interrupt entry and vector.
TEST_F(UartTest, OpenFailuresReleaseEverything) {
  // Only COM2 has a chip, so index 0 fails for want of a UART, while index 1 gets past that and
  // fails on sizes or memory.
  Install(0x2F8, 3);
  struct Case {
    const char* name;
    uint8_t comIndex;
    uint16_t inputSize, outputSize;
    // With 1600 bytes one ring of 1000 fits but not two; 16 bytes cannot hold even the record.
    size_t heapBytes;  // 0: the fixture's heap
    uint16_t status;
  } cases[] = {
      {"no UART at COM1", 0, 1000, 1000, 0, StatusNoUart},
      {"input ring of 9", 1, 9, 1000, 0, StatusBadSize},
      {"output ring of 65522", 1, 1000, 65522, 0, StatusBadSize},
      {"no room for the output ring", 1, 1000, 1000, 1600, StatusOutOfMemory},
      {"no room for the record", 1, 1000, 1000, 16, StatusOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.heapBytes != 0) platform::HeapReset(c.heapBytes);
    // Measured after the heap was resized, so that the comparison below is with the heap this case
    // really has.
    size_t before = platform::HeapFreeBytes();
    port = reinterpret_cast<ComPort*>(&before);  // a stale value must be cleared
    OpenPort(port, c.comIndex, c.inputSize, c.outputSize);
    EXPECT_EQ(AsyncStatus, c.status);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(platform::HeapFreeBytes(), before);
    EXPECT_EQ(PortList[1], nullptr);
    EXPECT_FALSE(InterruptEntryUsed[1]);
    EXPECT_EQ(platform::GetVector(0x0B), nullptr);
    // A case with heapBytes 0 takes the heap as it finds it, so a shrunken one must not be left
    // behind.
    if (c.heapBytes != 0) platform::HeapReset(200000);
  }
}

TEST_F(UartTest, OpenArmsThePortAndTakesTheUartsSettings) {
  // The chip is already set to 9600 baud. The open passes no rate, so the 9600 expected in the
  // record can only come from reading the UART.
  Install(0x3F8, 4, UartChip::Uart16550A, nullptr, 9600);
  platform::SetVector(0x0C, EarlierHandler);
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  ASSERT_NE(port, nullptr);
  // The first port gets entry 1, not 0, in both the port list and the interrupt entries.
  EXPECT_EQ(PortList[1], port);
  EXPECT_EQ(port->listIndex, 1);
  EXPECT_EQ(port->dispatchSlot, 1);
  EXPECT_TRUE(InterruptEntryUsed[1]);
  EXPECT_EQ(platform::GetVector(0x0C), InterruptEntry1);
  EXPECT_EQ(port->savedUart.vector, EarlierHandler);
  EXPECT_EQ(PicMask(false) & 0x10, 0);  // IRQ 4 open
  EXPECT_EQ(port->options, PortOptionsAtOpen);
  // 0x0D is bits 0, 2 and 3: received data, line status and modem status. Bit 1, the transmitter
  // interrupt, is off after an open.
  EXPECT_EQ(Reg(port, uart::Ier), 0x0D);
  EXPECT_EQ(Reg(port, uart::Mcr), uart::McrOut2 | uart::McrDtr | uart::McrRts);
  EXPECT_EQ(port->modemControl, uart::McrOut2 | uart::McrDtr | uart::McrRts);
  EXPECT_EQ(port->baudRate, 9600);
  EXPECT_EQ(port->dataBits, 8);
  EXPECT_EQ(port->parity, 0);
  EXPECT_EQ(port->stopBits, 1);
  // The upper four bits are the present levels of the lines. The lower four only flag changes, so
  // they are masked out.
  EXPECT_EQ(port->modemStatus & 0xF0, uart::MsrDcd | uart::MsrDsr | uart::MsrCts);
  EXPECT_EQ(port->skipIerToggle, 0);
  EXPECT_EQ(port->inputSize, 1000);
  // outputEnd points one past the last byte of the ring, which is why the difference is the full
  // size.
  EXPECT_EQ(port->outputEnd - port->outputStart, 1000);
  EXPECT_EQ(port->xonChar, 0x11);
  EXPECT_EQ(port->xoffChar, 0x13);
  EXPECT_EQ(port->closeHandler, ClosePort);
  EXPECT_EQ(EarlierHandlerCalls, 0);
}

TEST_F(UartTest, An8250BSkipsTheIerRewrite) {
  Install(0x3F8, 4, UartChip::Uart8250B);
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(port->skipIerToggle, 1);
}

TEST_F(UartTest, Com3AndCom4TakeTheAddressSetOfTheMachine) {
  struct Case {
    const char* name;
    platform::BiosModel model;
    // 0 forces the PS/2 addresses, 1 the standard ones, 2 chooses by the BIOS model, and 3 keeps
    // what the table holds.
    uint8_t mode;
    // Base, IRQ and vector. For these IRQs of the first controller the vector is the IRQ plus 8,
    // so IRQ 4 goes with 0x0C.
    PortAddress com3, com4;
  } cases[] = {
      {"AT", platform::BiosModel::At, 2, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {"PS/2", platform::BiosModel::Ps2, 2, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {"PS/2 model 30", platform::BiosModel::Ps2Model30, 2, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {"XT", platform::BiosModel::Xt, 2, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {"AT without the table", platform::BiosModel::AtNoTable, 2, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {"AT with an OEM submodel", platform::BiosModel::AtOemSubmodel, 2, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {"always PS/2", platform::BiosModel::At, 0, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {"always standard", platform::BiosModel::Ps2, 1, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {"left alone", platform::BiosModel::Ps2, 3, {0x4000, 5, 0x0D}, {0x4008, 5, 0x0D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConfigureBios(c.model);
    Com34AddressMode = c.mode;
    // The index counts from 0, so 2 is COM3. The definition made below gives 0x4000 for COM3 and
    // 0x4008 for COM4, the very values the "left alone" case expects.
    for (int com = 2; com <= 3; ++com) {
      const PortAddress& expected = com == 2 ? c.com3 : c.com4;
      // An earlier definition counts only when the mode leaves the table alone.
      DefinePortAddress(static_cast<uint8_t>(com), static_cast<uint16_t>(0x4000 + 8 * (com - 2)), 5, 0x0D);
      // Just one chip is present, at the expected address, so an open that chose the other address
      // set would find no UART.
      platform::RemoveUarts();
      Install(expected.base, expected.irq);
      Open(static_cast<uint8_t>(com));
      ASSERT_EQ(AsyncStatus, StatusOk) << "COM" << com + 1;
      EXPECT_EQ(port->baseAddress, expected.base);
      EXPECT_EQ(port->irq, expected.irq);
      EXPECT_EQ(port->irqVector, expected.vector);
      // The open writes the chosen address into the shared table and does not merely use it for
      // this port.
      EXPECT_EQ(PortAddressTable[com].base, expected.base);
      ClosePort(port);
    }
  }
}

// A zero argument means "keep this field". The calls build on each other: the base set by the
// second is still there after the third, which changes only the IRQ.
TEST_F(UartTest, DefinePortAddressKeepsWhatIsZero) {
  DefinePortAddress(1, 0, 0, 0);
  EXPECT_EQ(PortAddressTable[1].base, 0x2F8);
  DefinePortAddress(1, 0x2E0, 0, 0x72);
  EXPECT_EQ(PortAddressTable[1].base, 0x2E0);
  EXPECT_EQ(PortAddressTable[1].irq, 3);
  EXPECT_EQ(PortAddressTable[1].vector, 0x72);
  DefinePortAddress(1, 0, 10, 0);
  EXPECT_EQ(PortAddressTable[1].irq, 10);
  EXPECT_EQ(PortAddressTable[1].base, 0x2E0);
}

TEST_F(UartTest, IrqsOfTheSecondControllerGoThroughTheCascade) {
  Install(0x2F8, 10);
  DefinePortAddress(1, 0, 10, 0x72);
  // Both masks start fully closed, so any bit found open afterwards was opened by the port.
  platform::PortOut(PicMasterMask, 0xFF);
  platform::PortOut(PicSlaveMask, 0xFF);
  Open(1);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_NE(port->options & PortOptionSlavePic, 0);
  EXPECT_EQ(PicMask(true), 0xFF & ~0x04);   // IRQ 10 is the second controller's bit 2
  EXPECT_EQ(PicMask(false), 0xFF & ~0x04);  // and the cascade on IRQ 2 is open
  EXPECT_EQ(platform::GetVector(0x72), InterruptEntry1);
  // A received byte is served, and both controllers are acknowledged.
  line.Send("ab");
  ASSERT_TRUE(RunUntil([&] { return port->inputCount == 2; }));
  RunFor(10);
  // An in-service bit stays set until its controller is acknowledged. An IRQ from the second
  // controller sets one in each, so both must read 0.
  EXPECT_EQ(platform::PicRegisters(true).isr, 0);
  EXPECT_EQ(platform::PicRegisters(false).isr, 0);
  line.Send("c");
  ASSERT_TRUE(RunUntil([&] { return port->inputCount == 3; }));  // a stuck in-service bit would block this

  // ClearPortOptions cannot take the bit away; closing masks IRQ 10 but leaves the cascade open.
  ClearPortOptions(port, 0xFFFF);
  // The bit records which controller the port's IRQ belongs to, so it outlives a request to clear
  // all sixteen bits.
  EXPECT_EQ(port->options, PortOptionSlavePic);
  ClosePort(port);
  EXPECT_EQ(PicMask(true), 0xFF);
  // All IRQs of the second controller pass through this line, so masking it would also cut off
  // other devices there.
  EXPECT_EQ(PicMask(false) & 0x04, 0);
}

TEST_F(UartTest, FourPortsAtOnceAndTheFifthIsRefused) {
  const uint16_t bases[5] = {0x3F8, 0x2F8, 0x4220, 0x4228, 0x5220};
  // COM1, COM2 and COM5 to COM7. The address table gives the last three the bases 0x4220, 0x4228
  // and 0x5220.
  const uint8_t comIndexes[5] = {0, 1, 4, 5, 6};
  FarEnd ends[5];
  for (int i = 0; i < 5; ++i) Install(bases[i], 3, UartChip::Uart16550A, &ends[i]);
  ComPort* ports[5] = {};
  for (int i = 0; i < 4; ++i) {
    OpenPort(ports[i], comIndexes[i], 100, 100);
    ASSERT_EQ(AsyncStatus, StatusOk) << i;
    EXPECT_EQ(ports[i]->listIndex, i + 1);
    EXPECT_EQ(ports[i]->dispatchSlot, i + 1);
    EXPECT_EQ(PortList[i + 1], ports[i]);
  }
  // Taken with four ports open, so the check is that the refused fifth costs no heap.
  size_t before = platform::HeapFreeBytes();
  OpenPort(ports[4], comIndexes[4], 100, 100);
  EXPECT_EQ(AsyncStatus, StatusNoPortSlot);
  EXPECT_EQ(ports[4], nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), before);
  EXPECT_EQ(PortList[5], nullptr);

  // A freed entry is taken again, in both tables.
  ClosePort(ports[1]);
  EXPECT_EQ(PortList[2], nullptr);
  EXPECT_FALSE(InterruptEntryUsed[2]);
  OpenPort(ports[4], comIndexes[4], 100, 100);
  ASSERT_EQ(AsyncStatus, StatusOk);
  // Entry 2 is the one that ports[1] gave up, so the newcomer takes the free entry and the other
  // ports keep theirs.
  EXPECT_EQ(ports[4]->listIndex, 2);
  EXPECT_EQ(ports[4]->dispatchSlot, 2);
  // ports[1] is already null from its own close, and closing a null port does nothing.
  for (ComPort*& p : ports) ClosePort(p);
  platform::RemoveUarts();  // before the far ends go
}

TEST_F(UartTest, ApplyLineSettingsWritesTheDivisorAndFrame) {
  Install();
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  struct Case {
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    // 115200 divided by the baud rate, with the fraction dropped: 115200 / 110 is 1047.27, so
    // 1047.
    uint16_t divisor;
    // Bits 0 and 1 hold the data bits less 5, bit 2 is set for two stop bits, and bits 3 to 5 hold
    // the parity. Parity 2 with 7 data bits and 1 stop bit gives 0x18 + 2 = 0x1A.
    uint8_t lcr;
  } cases[] = {
      {2400, 0, 8, 1, 48, 0x03},  {115200, 1, 7, 1, 1, 0x0A},   {110, 2, 5, 2, 1047, 0x1C},
      {9600, 3, 6, 1, 12, 0x29},  {38400, 4, 8, 2, 3, 0x3F},    {19200, 0, 8, 1, 6, 0x03},
      {57600, 0, 8, 1, 2, 0x03},  {300, 2, 7, 1, 384, 0x1A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    ApplyLineSettings(port, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(AsyncStatus, StatusOk);
    EXPECT_EQ(line.format.divisor, c.divisor);
    EXPECT_EQ(Reg(port, uart::Lcr), c.lcr);
    EXPECT_EQ(port->lineControl, c.lcr);
    EXPECT_EQ(port->baudRate, c.baud);
    int32_t baud = 0;
    // 9 is no valid parity and 0 no valid count of bits, so an output that the call fails to write
    // shows up below.
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    ReadLineSettings(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, static_cast<int32_t>(115200 / c.divisor));
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(dataBits, c.dataBits);
    EXPECT_EQ(stopBits, c.stopBits);
  }

  // Out of range: reported through the error path, nothing changes.
  ApplyLineSettings(port, 2400, 0, 8, 1);
  // 110 to 115200 is the accepted range; the first two values lie just outside its ends, and the
  // third is negative.
  for (int32_t bad : {109, 115201, -2400}) {
    SCOPED_TRACE(bad);
    ApplyLineSettings(port, bad, 2, 7, 2);
    // ReportedBias marks a status that went through the error report. The failed opens above leave
    // the plain code instead.
    EXPECT_EQ(AsyncStatus, StatusBadBaud + ReportedBias);
    EXPECT_EQ(line.format.divisor, 48);
    EXPECT_EQ(Reg(port, uart::Lcr), 0x03);
    EXPECT_EQ(port->baudRate, 2400);
    EXPECT_EQ(port->dataBits, 8);
  }

  // Baud 0 keeps the rate and leaves the status images alone.
  port->lineStatus = 0x5A;
  port->modemStatus = 0xA5;
  ApplyLineSettings(port, 0, 2, 7, 1);
  EXPECT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(line.format.divisor, 48);
  // Only the rate is kept; the new parity and data bits are still written.
  EXPECT_EQ(Reg(port, uart::Lcr), 0x1A);
  EXPECT_EQ(port->lineStatus, 0x5A);
  EXPECT_EQ(port->modemStatus, 0xA5);
  EXPECT_EQ(port->baudRate, 2400);
  // A new rate refreshes both images from the UART.
  ApplyLineSettings(port, 9600, 0, 8, 1);
  EXPECT_EQ(port->modemStatus & 0xF0, uart::MsrDcd | uart::MsrDsr | uart::MsrCts);
  EXPECT_EQ(port->lineStatus & uart::LsrThrEmpty, uart::LsrThrEmpty);
}

TEST_F(UartTest, ReadLineSettingsDecodesWhatTheUartHolds) {
  Install();
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  struct Case {
    // The divisor is dlm * 256 + dll: 0x01 and 0x80 make 384, which is 300 baud. The last case,
    // 0x0900 or 2304, reads as 50 baud, a rate that ApplyLineSettings would refuse to set.
    uint8_t lcr, dll, dlm;
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
  } cases[] = {
      {0x03, 0x00, 0x00, 115200, 0, 8, 1},  // divisor 0
      {0x03, 0x80, 0x01, 300, 0, 8, 1},     {0x08, 12, 0, 9600, 1, 5, 1},
      {0x10, 12, 0, 9600, 0, 5, 1},         // even without enable: no parity
      {0x1E, 12, 0, 9600, 2, 7, 2},         {0x2B, 1, 0, 115200, 3, 8, 1},
      {0x3B, 1, 0, 115200, 4, 8, 1},        {0x07, 0x00, 0x09, 50, 0, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    // The divisor bytes share their addresses with the data and interrupt enable registers and are
    // reached only while DLAB is set. Writing the case's own lcr last switches it off again.
    platform::PortOut(0x3F8 + uart::Lcr, uart::LcrDlab);
    platform::PortOut(0x3F8 + uart::Dll, c.dll);
    platform::PortOut(0x3F8 + uart::Dlm, c.dlm);
    platform::PortOut(0x3F8 + uart::Lcr, c.lcr);
    int32_t baud = 0;
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    // A leftover status, so that the check after the call shows that reading sets it afresh.
    AsyncStatus = 1;
    ReadLineSettings(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(AsyncStatus, StatusOk);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(dataBits, c.dataBits);
    EXPECT_EQ(stopBits, c.stopBits);
    EXPECT_EQ(Reg(port, uart::Lcr), c.lcr);  // DLAB off again
    // The record now answers the same without the UART.
    int32_t storedBaud = 0;
    uint8_t storedParity = 9, storedData = 0, storedStop = 0;
    ReadLineSettings(port, storedBaud, storedParity, storedData, storedStop, false);
    EXPECT_EQ(storedBaud, c.baud);
    EXPECT_EQ(storedParity, c.parity);
  }
}

// On a PC, OUT2 (0x08) gates the UART's interrupt to the bus. Dropping it while changing DTR
// (0x01) or RTS (0x02) would silence the port, so it is expected in every combination.
TEST_F(UartTest, ControlLinesKeepOut2On) {
  Install();
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  struct Case {
    bool dtr, rts;
    uint8_t mcr;
  } cases[] = {{false, false, 0x08}, {true, false, 0x09}, {false, true, 0x0A}, {true, true, 0x0B}};
  for (const Case& c : cases) {
    WriteControlLines(port, c.dtr, c.rts);
    EXPECT_EQ(Reg(port, uart::Mcr), c.mcr);
    EXPECT_EQ(line.control.dtr, c.dtr);
    EXPECT_EQ(line.control.rts, c.rts);
    // Both start out opposite to the expected values, and the image in the record is zeroed, so
    // right answers can only come from the UART's own register.
    bool dtr = !c.dtr, rts = !c.rts;
    port->modemControl = 0;
    ReadControlLines(port, dtr, rts);
    EXPECT_EQ(dtr, c.dtr);
    EXPECT_EQ(rts, c.rts);
    EXPECT_EQ(port->modemControl, c.mcr);
  }
}

TEST_F(UartTest, TheDoorsCloseRestoresTheVectorAndLeavesDtrAndRtsUp) {
  Install();
  platform::SetVector(0x0C, EarlierHandler);
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  // Without these two options the close neither puts back the old UART settings nor drops DTR and
  // RTS. It still frees the port, turns off OUT2 and the UART's interrupts, and masks the IRQ.
  ClearPortOptions(port, PortOptionRestoreOnClose | PortOptionDropLinesOnClose);
  SetDtr(port, true);
  SetRts(port, true);
  ClosePort(port);
  EXPECT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_FALSE(InterruptEntryUsed[1]);
  EXPECT_EQ(platform::GetVector(0x0C), EarlierHandler);
  EXPECT_TRUE(line.control.dtr);
  EXPECT_TRUE(line.control.rts);
  EXPECT_FALSE(line.control.out2);
  EXPECT_EQ(platform::PortIn(0x3F8 + uart::Ier), 0);
  EXPECT_NE(PicMask(false) & 0x10, 0);  // IRQ 4 masked again
  EXPECT_EQ(platform::HeapFreeBytes(), heapFree);
  // A caller's byte after the close reaches nobody's handler.
  line.Send("x");
  RunFor(50);
  // The byte raises no interrupt, so the restored vector is not called even though a byte did
  // arrive.
  EXPECT_EQ(EarlierHandlerCalls, 0);

  ClosePort(port);  // an empty variable: nothing happens
  EXPECT_EQ(AsyncStatus, StatusOk);
}

TEST_F(UartTest, CloseWithTheOpenOptionsPutsTheUartBackAndDropsTheLines) {
  Install(0x3F8, 4, UartChip::Uart16550A, nullptr, 2400);
  platform::PortOut(0x3F8 + uart::Lcr, 0x1A);  // 7E1, as some BBS left it
  platform::PortOut(0x3F8 + uart::Fcr, 0x81);  // with the FIFO on
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(port->savedUart.lcr, 0x1A);
  EXPECT_EQ(port->savedUart.dll, 48);
  EXPECT_EQ(port->savedUart.fifoState & uart::IirFifoBits, uart::IirFifoBits);
  // Rate, frame and FIFO are all changed from what the open found, so that the close has something
  // to undo in each.
  ApplyLineSettings(port, 38400, 0, 8, 1);
  SetUartFifo(0x3F8, false, 0);
  ClosePort(port);
  EXPECT_EQ(line.format.divisor, 48);
  EXPECT_EQ(platform::PortIn(0x3F8 + uart::Lcr), 0x1A);
  EXPECT_EQ(platform::PortIn(0x3F8 + uart::Mcr), 0);  // DTR, RTS and OUT2 off
  EXPECT_FALSE(line.control.dtr);
  EXPECT_EQ(platform::PortIn(0x3F8 + uart::Iir) & uart::IirFifoBits, uart::IirFifoBits);
  // No handler was installed before the open, so the value put back is null.
  EXPECT_EQ(platform::GetVector(0x0C), nullptr);
}

// The test never calls ClosePort. Halt runs the exit chain, which closes the port, and exit code 7
// must come through unchanged.
TEST_F(UartTest, APortLeftOpenIsClosedAtTheEndOfTheProgram) {
  Install();
  platform::SetVector(0x0C, EarlierHandler);
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(platform::sim::RunUntilHalt([] { platform::Halt(7); }), 7);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_EQ(platform::GetVector(0x0C), EarlierHandler);
  EXPECT_EQ(platform::HeapFreeBytes(), heapFree);
}

TEST_F(UartTest, OpenPortConfiguredSetsTheLineOrGivesThePortBack) {
  Install();
  platform::SetVector(0x0C, EarlierHandler);
  OpenPortConfigured(port, 0, 4800, 2, 7, 1, 500, 500, PortOptionRaiseLinesOnOpen);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(line.format.divisor, 24);
  // The options passed in replace the ones a plain open sets; they are not added to them.
  EXPECT_EQ(port->options, PortOptionRaiseLinesOnOpen);
  EXPECT_TRUE(line.control.dtr && line.control.rts);
  ClosePort(port);

  OpenPortConfigured(port, 0, 4800, 0, 8, 1, 500, 500, 0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  // The close above ran without PortOptionDropLinesOnClose and so left the lines up. This open has
  // to lower them itself.
  EXPECT_FALSE(line.control.dtr || line.control.rts);
  ClosePort(port);

  // 50 baud is below the minimum of 110. The open itself works and the line settings then fail, so
  // the port has to be closed again and the variable cleared.
  OpenPortConfigured(port, 0, 50, 0, 8, 1, 500, 500, PortOptionRaiseLinesOnOpen);
  EXPECT_EQ(AsyncStatus, StatusBadBaud + ReportedBias);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_FALSE(InterruptEntryUsed[1]);
  EXPECT_EQ(platform::GetVector(0x0C), EarlierHandler);
  EXPECT_EQ(platform::HeapFreeBytes(), heapFree);
}

TEST_F(UartTest, SnapshotAndReinstateThroughTheSlots) {
  Install();
  Open(0);
  ASSERT_EQ(AsyncStatus, StatusOk);
  UartSnapshot snapshot;
  PortDriver.SnapshotUart(port, snapshot);
  EXPECT_EQ(snapshot.ier, 0x0D);
  // The snapshot is taken from an open port, so it holds the port's own interrupt entry and not
  // the vector from before the open.
  EXPECT_EQ(snapshot.vector, InterruptEntry1);
  EXPECT_EQ(snapshot.dll, 3);
  ApplyLineSettings(port, 1200, 0, 7, 1);
  PortDriver.ReinstateUart(port, snapshot);
  // The rate of 1200 set in between means divisor 96; getting 3 back (38400 baud) shows that the
  // snapshot was written to the chip.
  EXPECT_EQ(line.format.divisor, 3);
  EXPECT_EQ(platform::PortIn(0x3F8 + uart::Lcr), snapshot.lcr);
  EXPECT_EQ(port->modemStatus & 0xF0, uart::MsrDcd | uart::MsrDsr | uart::MsrCts);
  EXPECT_EQ(PortDriver.RefreshLineStatus(port) & uart::LsrThrEmpty, uart::LsrThrEmpty);
  EXPECT_EQ(PortDriver.ModemStatusImage(port), port->modemStatus);
}

TEST_F(UartTest, StartupFillsEverySlotAndLinksItsExitStepFirst) {
  EXPECT_EQ(platform::ExitChainHead, UartExitStep);
  EXPECT_EQ(PortDriver.OpenPort, OpenPort);
  EXPECT_EQ(PortDriver.ReportPortError, ReportPortError);
  EXPECT_EQ(PortDriver.ModemStatusImage, ModemStatusImage);
  EXPECT_EQ(PortDriver.DefinePortAddress, DefinePortAddress);
  EXPECT_EQ(PortDriver.BufferUsage, BufferUsage);
  // Running the step moves the head of the chain on to ClosePortsAtExit, the step that follows it
  // at program end.
  UartExitStep();
  EXPECT_EQ(platform::ExitChainHead, ClosePortsAtExit);
}

}  // namespace
