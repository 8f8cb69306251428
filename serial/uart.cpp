/*
 * Drives 8250-family UARTs on a PC through I/O ports: finds the chip, sets its line format and
 * control lines, and connects or disconnects its interrupt. UartStartup has to run first, since it
 * fills the PortDriver slots. OpenPort probes the chip, saves its state, enters the record in
 * PortList and arms the port; ClosePort disarms it, puts back the old vector or the whole saved
 * state, and frees the record. While a port is armed its record is shared with the interrupt
 * handler, so register sequences that must not be split run with interrupts off.
 */
#include "serial/uart.h"

#include <new>

#include "platform/pc/bios.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_registers.h"
#include "platform/process.h"
#include "serial/uart_interrupts.h"

using platform::DisableInterrupts;
using platform::InterruptState;
using platform::RestoreInterrupts;

// DefinePortAddress and ApplyCom34Choice change these entries. OpenPort copies base and vector
// into the record, so a later change does not move the registers of a port that is already open.
PortAddress PortAddressTable[ComPortCount] = {
    DefaultPortAddresses[0], DefaultPortAddresses[1], DefaultPortAddresses[2], DefaultPortAddresses[3],
    DefaultPortAddresses[4], DefaultPortAddresses[5], DefaultPortAddresses[6], DefaultPortAddresses[7],
};

uint8_t Com34AddressMode = 2;

const char* const UartTypeNames[UartTypeCount] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

namespace {

platform::ExitStep PreviousExitStep = nullptr;

constexpr uint16_t MinRingSize = 10;
constexpr uint16_t MaxRingSize = 65521;
constexpr int32_t MinBaud = 110;
constexpr int32_t MaxBaud = 115200;
// ReadLineSettings gives the transmitter this many LSR reads to finish the
// character it is sending before it touches the divisor latch.
constexpr int TransmitterEmptyPolls = 30000;

// COM3 and COM4 on a PS/2 and on other machines, in table order.
constexpr PortAddress Ps2Com34[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr PortAddress StandardCom34[2] = {DefaultPortAddresses[2], DefaultPortAddresses[3]};

// LCR bits by parity code, "None", "Odd", "Even", "Mark", "Space".
constexpr uint8_t ParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

uint8_t In(uint16_t base, uint16_t reg) { return platform::PortIn(static_cast<uint16_t>(base + reg)); }
void Out(uint16_t base, uint16_t reg, uint8_t value) { platform::PortOut(static_cast<uint16_t>(base + reg), value); }

// Reading these registers clears what the UART has pending from before, so
// that arming starts from a clean interrupt state.
void ReadAndDiscardStatus(uint16_t base) {
  In(base, uart::Lsr);
  In(base, uart::Msr);
  In(base, uart::Rbr);
  In(base, uart::Iir);
}

// IRQ 0 to 7 belong to the first controller, higher ones to the second. PicMaskBit uses the low
// three bits, so IRQ 10 is bit 2, 0x04, of the slave mask.
uint16_t PicMaskPort(uint8_t irq) { return irq < 8 ? PicMasterMask : PicSlaveMask; }
// An IRQ above 15 has no bit in either mask register.
uint8_t PicMaskBit(uint8_t irq) { return irq < 16 ? static_cast<uint8_t>(1u << (irq & 7)) : 0; }

// comIndex must be 2 or 3, as it indexes a pair after subtracting 2. Modes 0 to 2 overwrite the
// table entry at each open, so an address given to DefinePortAddress for COM3 or COM4 lasts only
// under another mode.
void ApplyCom34Choice(uint8_t comIndex) {
  const PortAddress* set = nullptr;
  switch (Com34AddressMode) {
    case 0: set = Ps2Com34; break;
    case 1: set = StandardCom34; break;
    case 2: set = IsPs2System() ? Ps2Com34 : StandardCom34; break;
    default: return;
  }
  PortAddressTable[comIndex] = set[comIndex - 2];
}

// Serves the failure exits of OpenPort. When the input ring could not be allocated, the output
// ring was not requested and its pointer is null here.
void ReleasePortBlocks(ComPort*& port, uint8_t* inputRing, uint16_t inputSize, uint8_t* outputRing,
                       uint16_t outputSize) {
  ReleaseBlock(inputRing, inputSize);
  ReleaseBlock(outputRing, outputSize);
  ReleaseBlock(port, sizeof(ComPort));
}

}  // namespace

void UartStartup() {
  PortDriver.OpenPortConfigured = OpenPortConfigured;
  PortDriver.OpenPort = OpenPort;
  PortDriver.ClosePort = ClosePort;
  PortDriver.ApplyLineSettings = ApplyLineSettings;
  PortDriver.ReadLineSettings = ReadLineSettings;
  PortDriver.WriteControlLines = WriteControlLines;
  PortDriver.ReadControlLines = ReadControlLines;
  PortDriver.TakeByte = TakeByte;
  PortDriver.PeekInput = PeekInput;
  PortDriver.QueueByte = QueueByte;
  PortDriver.KickTransmitter = KickTransmitter;
  PortDriver.InputWaiting = InputWaiting;
  PortDriver.OutputRoom = OutputRoom;
  PortDriver.SendBreakSignal = SendBreakSignal;
  PortDriver.ArmPort = ArmPort;
  PortDriver.DisarmPort = DisarmPort;
  PortDriver.SnapshotUart = SnapshotUart;
  PortDriver.ReinstateUart = ReinstateUart;
  PortDriver.ReportPortError = ReportPortError;
  PortDriver.RefreshLineStatus = RefreshLineStatus;
  PortDriver.ModemStatusImage = ModemStatusImage;
  PortDriver.ConfigureHardwareFlow = ConfigureHardwareFlow;
  PortDriver.HardwareFlowCondition = HardwareFlowCondition;
  PortDriver.ConfigureSoftwareFlow = ConfigureSoftwareFlow;
  PortDriver.SoftwareFlowCondition = SoftwareFlowCondition;
  PortDriver.SetFlowChars = SetFlowChars;
  PortDriver.BufferUsage = BufferUsage;
  PortDriver.DiscardBuffers = DiscardBuffers;
  PortDriver.DefinePortAddress = DefinePortAddress;

  // Must run once: a second call would save UartExitStep as its own predecessor and lose the chain
  // before it.
  PreviousExitStep = platform::ExitChainHead;
  platform::ExitChainHead = UartExitStep;

  for (int entry = 1; entry <= InterruptEntryCount; ++entry) InterruptEntryUsed[entry] = false;
}

void UartExitStep() { platform::ExitChainHead = PreviousExitStep; }

// The checks that can fail come before the record enters PortList, so a failure leaves port null,
// releases the blocks and changes neither PortList nor InterruptEntryUsed.
void OpenPort(ComPort*& port, uint8_t comIndex, uint16_t inputSize, uint16_t outputSize) {
  AsyncStatus = StatusOk;
  port = nullptr;
  if (!WithinRange(inputSize, MinRingSize, MaxRingSize) || !WithinRange(outputSize, MinRingSize, MaxRingSize)) {
    AsyncStatus = StatusBadSize;
    return;
  }

  ComPort* record = nullptr;
  uint8_t* inputRing = nullptr;
  uint8_t* outputRing = nullptr;
  if (!TryAllocate(record, sizeof(ComPort))) {
    AsyncStatus = StatusOutOfMemory;
    return;
  }
  record = new (record) ComPort{};
  if (!TryAllocate(inputRing, inputSize) || !TryAllocate(outputRing, outputSize)) {
    AsyncStatus = StatusOutOfMemory;
    ReleasePortBlocks(record, inputRing, inputSize, outputRing, outputSize);
    return;
  }

  // The table has eight entries; any other index has no UART to find.
  if (comIndex >= ComPortCount) {
    AsyncStatus = StatusNoUart;
    ReleasePortBlocks(record, inputRing, inputSize, outputRing, outputSize);
    return;
  }
  if (comIndex == 2 || comIndex == 3) ApplyCom34Choice(comIndex);
  const uint16_t base = PortAddressTable[comIndex].base;
  record->baseAddress = base;
  record->irqVector = PortAddressTable[comIndex].vector;
  record->comIndex = comIndex;

  // The test that only reads goes first, and if it fails nothing is written to the address. Where
  // no device answers, a port commonly reads 0xFF, which fails on the upper bits.
  if (!UartReservedBitsClear(base) || !UartIerEchoes(base)) {
    AsyncStatus = StatusNoUart;
    ReleasePortBlocks(record, inputRing, inputSize, outputRing, outputSize);
    return;
  }
  // Taken before the steps below reprogram the chip and the vector, as ClosePort goes back to this
  // state.
  SnapshotUartAt(base, record->savedUart);

  // Both tables are taken lowest first and given back together, so the
  // interrupt entry always has the number of the list entry.
  int listEntry = 0;
  for (int entry = 1; entry <= PortListSize && listEntry == 0; ++entry)
    if (PortList[entry] == nullptr) listEntry = entry;
  int interruptEntry = 0;
  if (listEntry != 0)
    for (int entry = 1; entry <= InterruptEntryCount && interruptEntry == 0; ++entry)
      if (!InterruptEntryUsed[entry]) interruptEntry = entry;
  if (listEntry == 0 || interruptEntry == 0) {
    AsyncStatus = StatusNoPortSlot;
    ReleasePortBlocks(record, inputRing, inputSize, outputRing, outputSize);
    return;
  }
  InterruptEntryUsed[interruptEntry] = true;
  record->dispatchSlot = static_cast<uint8_t>(interruptEntry);
  record->listIndex = static_cast<uint8_t>(listEntry);

  record->inputSize = inputSize;
  record->outputSize = outputSize;
  record->inputCount = record->outputCount = record->overflowCount = 0;
  record->inputStart = record->inputHead = record->inputTail = inputRing;
  record->inputEnd = inputRing + inputSize;
  record->outputStart = record->outputHead = record->outputTail = outputRing;
  record->outputEnd = outputRing + outputSize;
  record->softFlowOptions = record->remoteStopped = record->localStopped = 0;
  record->txLineMask = record->rxLineMask = record->receiveBlocked = record->transmitHold = 0;
  record->xonChar = 0x11;
  record->xoffChar = 0x13;
  record->options = PortOptionsAtOpen;
  record->transmitterIdle = 1;
  record->thrInterruptOn = 0;
  record->closeHandler = ClosePort;
  record->errorHandler = IgnorePortError;
  record->errorHandlerData = 0;
  record->abortCheck = NeverAbort;
  // The record is complete before the list refers to it: the handler reads
  // the list.
  PortList[listEntry] = record;
  port = record;

  record->skipIerToggle = DetectUart(base, false) == Uart8250B;

  int32_t baud = 0;
  uint8_t parity = 0, dataBits = 0, stopBits = 0;
  ReadLineSettings(record, baud, parity, dataBits, stopBits, true);
  record->lineControl = 0;

  bool dtrOn = false, rtsOn = false;
  // Fills modemControl from the chip. DisarmPort writes that copy back without OUT2, so it has to
  // hold the present DTR and RTS.
  ReadControlLines(record, dtrOn, rtsOn);

  // DisarmPort picks the PIC mask bit from irq, so it must be set before that call.
  record->irq = PortAddressTable[comIndex].irq;
  DisarmPort(record, false);
  ArmPort(record, true);
  AsyncStatus = StatusOk;
}

void OpenPortConfigured(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits, uint16_t inputSize, uint16_t outputSize, uint16_t options) {
  OpenPort(port, comIndex, inputSize, outputSize);
  if (AsyncStatus != StatusOk) return;
  ApplyLineSettings(port, baud, parity, dataBits, stopBits);
  if (AsyncStatus != StatusOk) {
    // The status of the line settings stays; the port goes as if never opened.
    DisarmPort(port, true);
    PortList[port->listIndex] = nullptr;
    InterruptEntryUsed[port->dispatchSlot] = false;
    ReleaseBlock(port->inputStart, port->inputSize);
    ReleaseBlock(port->outputStart, port->outputSize);
    ReleaseBlock(port, sizeof(ComPort));
    return;
  }
  // The caller's options replace all but the protected bits; PortOptionSlavePic was set by ArmPort
  // to match the IRQ and has to stay.
  port->options = static_cast<uint16_t>((options & ~PortOptionsProtected) | (port->options & PortOptionsProtected));
  bool raise = (options & PortOptionRaiseLinesOnOpen) != 0;
  WriteControlLines(port, raise, raise);
}

// A null port is accepted and ends with StatusOk. port is null afterwards, so a second close of
// the same variable returns at the first test.
void ClosePort(ComPort*& port) {
  AsyncStatus = StatusOk;
  if (port == nullptr) return;
  ComPort* record = port;
  const uint16_t base = record->baseAddress;
  DisarmPort(record, false);
  if (record->options & PortOptionRestoreOnClose) {
    ReinstateUartAt(base, record->savedUart);
  } else {
    platform::SetVector(record->irqVector, record->savedUart.vector);
    record->modemControl &= static_cast<uint8_t>(~uart::McrOut2);
    Out(base, uart::Mcr, record->modemControl);
  }
  // Comes after the restore, so this option wins over the DTR and RTS in the saved MCR.
  if (record->options & PortOptionDropLinesOnClose) Out(base, uart::Mcr, 0);
  ReadAndDiscardStatus(base);

  // port may be the list entry itself (the exit step passes it), so the
  // record's numbers are taken before anything is released.
  const uint8_t listEntry = record->listIndex;
  InterruptEntryUsed[record->dispatchSlot] = false;
  ReleaseBlock(record->inputStart, record->inputSize);
  ReleaseBlock(record->outputStart, record->outputSize);
  ReleaseBlock(record, sizeof(ComPort));
  port = nullptr;
  PortList[listEntry] = nullptr;
}

// A baud of 0 changes only the word format and leaves the divisor alone. A baud outside 110 to
// 115200 is reported before any register is written, so the old settings stay.
void ApplyLineSettings(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  AsyncStatus = StatusOk;
  const uint16_t base = port->baseAddress;
  if (baud != 0) {
    if (baud < MinBaud || baud > MaxBaud) {
      ReportPortError(port, StatusBadBaud + ReportedBias);
      return;
    }
    const uint16_t divisor = static_cast<uint16_t>(uart::DivisorClockHz / static_cast<uint32_t>(baud));
    // While DLAB is set, the data and IER addresses reach the divisor latch instead. An interrupt
    // handler running in between would read or write divisor bytes.
    InterruptState state = DisableInterrupts();
    Out(base, uart::Lcr, uart::LcrDlab);
    Out(base, uart::Dll, static_cast<uint8_t>(divisor & 0xFF));
    Out(base, uart::Dlm, static_cast<uint8_t>(divisor >> 8));
    Out(base, uart::Lcr, port->lineControl);
    RestoreInterrupts(state);
    port->baudRate = baud;
  }
  // Word length goes in bits 0 and 1 as dataBits - 5 and parity in bits 3 to 5: 7 data bits, even
  // parity and 1 stop bit give 0x02 | 0x18 = 0x1A. A parity code above 4 is sent as none.
  port->lineControl = static_cast<uint8_t>(ParityBits[parity < 5 ? parity : 0] | ((dataBits - 5) & 0x03) |
                                           (stopBits == 2 ? uart::LcrTwoStopBits : 0));
  Out(base, uart::Lcr, port->lineControl);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (baud != 0) {
    port->lineStatus = In(base, uart::Lsr);
    port->modemStatus = In(base, uart::Msr);
    In(base, uart::Rbr);
    In(base, uart::Iir);
  }
}

// With fromUart false the answer is the record's copy and no register is touched. With true the
// chip is read and the copy is brought up to date.
void ReadLineSettings(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                      bool fromUart) {
  AsyncStatus = StatusOk;
  if (!fromUart) {
    baud = port->baudRate;
    parity = port->parity;
    dataBits = port->dataBits;
    stopBits = port->stopBits;
    return;
  }
  const uint16_t base = port->baseAddress;
  InterruptState state = DisableInterrupts();
  // The wait is bounded: if the transmitter does not report empty, the read goes ahead after the
  // last poll. Interrupts are off, so the handler cannot feed it another byte meanwhile.
  for (int poll = 0; poll < TransmitterEmptyPolls; ++poll)
    if (In(base, uart::Lsr) & uart::LsrTransmitterEmpty) break;
  const uint8_t lcr = In(base, uart::Lcr);
  Out(base, uart::Lcr, uart::LcrDlab);
  const uint8_t dll = In(base, uart::Dll);
  const uint8_t dlm = In(base, uart::Dlm);
  Out(base, uart::Lcr, lcr);
  RestoreInterrupts(state);

  // DLM 0x01 and DLL 0x80 give 0x0180, or 384. A divisor of 0 cannot be divided by and is answered
  // with the clock rate itself.
  const uint16_t divisor = static_cast<uint16_t>(dlm << 8 | dll);
  baud = divisor == 0 ? static_cast<int32_t>(uart::DivisorClockHz)
                      : static_cast<int32_t>(uart::DivisorClockHz / divisor);
  dataBits = static_cast<uint8_t>((lcr & uart::LcrWordLengthMask) + 5);
  stopBits = (lcr & uart::LcrTwoStopBits) ? 2 : 1;
  // The lowest bit of this value is the parity enable, so even numbers mean no parity. LCR 0x1A
  // gives 3, even parity, the reverse of what ApplyLineSettings builds.
  switch ((lcr >> 3) & 7) {
    case 1: parity = 1; break;
    case 3: parity = 2; break;
    case 5: parity = 3; break;
    case 7: parity = 4; break;
    default: parity = 0; break;  // parity not enabled
  }
  port->baudRate = baud;
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
}

// Writes the whole register from the two arguments, so both lines are set each time and MCR bits
// other than OUT2 go off.
void WriteControlLines(ComPort* port, bool dtrOn, bool rtsOn) {
  AsyncStatus = StatusOk;
  // OUT2 stays on: it gates the UART's interrupt line.
  port->modemControl = static_cast<uint8_t>(uart::McrOut2 | (dtrOn ? uart::McrDtr : 0) | (rtsOn ? uart::McrRts : 0));
  Out(port->baseAddress, uart::Mcr, port->modemControl);
}

void ReadControlLines(ComPort* port, bool& dtrOn, bool& rtsOn) {
  AsyncStatus = StatusOk;
  const uint8_t mcr = In(port->baseAddress, uart::Mcr);
  dtrOn = (mcr & uart::McrDtr) != 0;
  rtsOn = (mcr & uart::McrRts) != 0;
  port->modemControl = mcr;
}

void ArmPort(ComPort* port, bool installEntry) {
  const uint16_t base = port->baseAddress;
  InterruptState state = DisableInterrupts();
  Out(base, uart::Ier, 0);
  // The transmit interrupt stays off until there is something to send.
  Out(base, uart::Ier, uart::IerReceivedData | uart::IerLineStatus | uart::IerModemStatus);
  port->lineStatus = In(base, uart::Lsr);
  port->modemStatus = In(base, uart::Msr);
  In(base, uart::Rbr);
  In(base, uart::Iir);

  // Read again from the table, so an IRQ changed by DefinePortAddress since the open takes effect
  // here; the vector still comes from the record.
  port->irq = PortAddressTable[port->comIndex].irq;
  const uint16_t maskPort = PicMaskPort(port->irq);
  const uint8_t maskBit = PicMaskBit(port->irq);
  // The line is masked while the vector changes and opened again only after that.
  platform::PortOut(maskPort, platform::PortIn(maskPort) | maskBit);
  if (port->irq < 8)
    port->options &= static_cast<uint16_t>(~PortOptionSlavePic);
  else
    port->options |= PortOptionSlavePic;

  if (installEntry) platform::SetVector(port->irqVector, InterruptEntries[port->dispatchSlot]);

  platform::PortOut(maskPort, platform::PortIn(maskPort) & static_cast<uint8_t>(~maskBit));
  // The second controller reaches the processor through the cascade input of the first, so that
  // must be open as well.
  if (port->irq >= 8)
    platform::PortOut(PicMasterMask, platform::PortIn(PicMasterMask) & static_cast<uint8_t>(~(1u << PicCascadeIrq)));

  // Other MCR bits are kept as the chip has them. OUT2 comes last because it lets interrupts out
  // of the UART.
  port->modemControl = In(base, uart::Mcr) | uart::McrOut2;
  Out(base, uart::Mcr, port->modemControl);
  port->transmitterIdle = 1;
  port->thrInterruptOn = 0;
  RestoreInterrupts(state);
}

// modemControl must hold the current line states, since MCR is written from the record and not
// read first. The chip is silenced before its PIC line is masked.
void DisarmPort(ComPort* port, bool restoreVector) {
  const uint16_t base = port->baseAddress;
  InterruptState state = DisableInterrupts();
  port->modemControl &= static_cast<uint8_t>(~uart::McrOut2);
  Out(base, uart::Mcr, port->modemControl);
  Out(base, uart::Ier, 0);
  ReadAndDiscardStatus(base);
  // The cascade on IRQ 2 stays open: other devices on the second controller need it.
  const uint16_t maskPort = PicMaskPort(port->irq);
  platform::PortOut(maskPort, platform::PortIn(maskPort) | PicMaskBit(port->irq));
  if (restoreVector) platform::SetVector(port->irqVector, port->savedUart.vector);
  RestoreInterrupts(state);
}

// Zero means keep the present value, so 0 cannot be set through here: arguments 2, 0, 5, 0 change
// only the IRQ of COM3.
void DefinePortAddress(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector) {
  AsyncStatus = StatusOk;
  if (comIndex >= ComPortCount) return;  // no such entry to change
  PortAddress& entry = PortAddressTable[comIndex];
  if (baseAddress != 0) entry.base = baseAddress;
  if (irq != 0) entry.irq = irq;
  if (vector != 0) entry.vector = vector;
}

// Answers from the record without a port read: reading MSR clears its change bits.
uint8_t ModemStatusImage(ComPort* port) { return port->modemStatus; }

// Decides from the BIOS model bytes. Table model 0xF8 with submodel 0 is true, 0xFC with submodel
// 1 is false and with 4 true; a submodel with bit 7 set is false whatever the model.
bool IsPs2System() {
  if (platform::ReadMemoryByte(0xF000, 0xFFFE) > 0xFC) return false;
  platform::CpuRegisters registers;
  registers.ax = 0xC000;  // AH = C0h: the system configuration table
  // ES:BX is cleared first so that a BIOS that returns without setting it is seen as having no
  // table.
  registers.es = 0;
  registers.bx = 0;
  platform::BiosInterrupt15(registers);
  if ((registers.es == 0 && registers.bx == 0) || registers.carry) return false;
  const uint8_t model = platform::ReadMemoryByte(registers.es, static_cast<uint16_t>(registers.bx + 2));
  const uint8_t submodel = platform::ReadMemoryByte(registers.es, static_cast<uint16_t>(registers.bx + 3));
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

bool UartReservedBitsClear(uint16_t base) {
  const uint8_t ier = In(base, uart::Ier);
  const uint8_t iir = In(base, uart::Iir);
  const uint8_t mcr = In(base, uart::Mcr);
  // IIR bits 6 and 7 are left out of the test because a 16550A sets them while its FIFO is on.
  return (ier & 0xF0) == 0 && (iir & 0x30) == 0 && (mcr & 0xE0) == 0;
}

bool UartIerEchoes(uint16_t base) {
  const uint8_t saved = In(base, uart::Ier);
  Out(base, uart::Ier, 0);
  const uint8_t readBack = In(base, uart::Ier);
  Out(base, uart::Ier, saved);
  return readBack == 0;
}

// With fullTest false the presence checks are skipped, so base must already be known to hold a
// UART.
UartType DetectUart(uint16_t base, bool fullTest) {
  if (fullTest && (!UartReservedBitsClear(base) || !UartIerEchoes(base))) return UartNone;

  const uint8_t savedScratch = In(base, uart::Scr);
  Out(base, uart::Scr, 0xF0);
  if (In(base, uart::Scr) != 0xF0) return Uart8250B;
  Out(base, uart::Scr, savedScratch);

  const uint8_t before = In(base, uart::Iir);
  // FCR is write-only and shares its address with IIR, so the effect is read from IIR bits 6 and
  // 7: 0xC0 shifts down to 3, a 16550A, and 0x80 to 2, a 16550.
  Out(base, uart::Fcr, 0xC1);  // FIFO on, trigger 14
  const uint8_t after = In(base, uart::Iir);
  // A FIFO that was off is turned off again; one that was on stays on.
  if ((before & uart::IirFifoBits) != uart::IirFifoBits) {
    Out(base, uart::Fcr, uart::FcrEnable);
    Out(base, uart::Fcr, 0x00);
  }
  switch (after >> 6) {
    case 2: return Uart16550;
    case 3: return Uart16550A;
    default: return Uart16450;  // 01 is no FIFO anyone makes: treated as none
  }
}

// The level is rounded down to one the chip has, 1, 4, 8 or 14: a request for 10 gives 0x81, which
// is 8 bytes, and 0 gives 1.
void SetUartFifo(uint16_t base, bool enable, uint8_t triggerLevel) {
  Out(base, uart::Fcr, uart::FcrEnable);
  if (!enable) {
    Out(base, uart::Fcr, 0x00);
    return;
  }
  uint8_t fcr = 0xC1;
  if (triggerLevel < 4)
    fcr = 0x01;
  else if (triggerLevel < 8)
    fcr = 0x41;
  else if (triggerLevel < 14)
    fcr = 0x81;
  Out(base, uart::Fcr, fcr);
}

// fifoState is filled only for a 16550A and vector only for a base found in PortAddressTable;
// otherwise they keep what the caller had in them.
void SnapshotUartAt(uint16_t base, UartSnapshot& snapshot) {
  snapshot.ier = In(base, uart::Ier);
  snapshot.mcr = In(base, uart::Mcr);
  snapshot.lcr = In(base, uart::Lcr);
  InterruptState state = DisableInterrupts();
  Out(base, uart::Lcr, snapshot.lcr | uart::LcrDlab);
  snapshot.dll = In(base, uart::Dll);
  snapshot.dlm = In(base, uart::Dlm);
  Out(base, uart::Lcr, snapshot.lcr);
  RestoreInterrupts(state);
  if (DetectUart(base, false) == Uart16550A) snapshot.fifoState = In(base, uart::Iir);
  for (const PortAddress& entry : PortAddressTable)
    if (entry.base == base) {
      snapshot.vector = platform::GetVector(entry.vector);
      break;
    }
}

// DLAB must be clear on entry, or the first write lands in the divisor latch instead of IER.
void ReinstateUartAt(uint16_t base, const UartSnapshot& snapshot) {
  Out(base, uart::Ier, snapshot.ier);
  Out(base, uart::Mcr, snapshot.mcr);
  InterruptState state = DisableInterrupts();
  Out(base, uart::Lcr, snapshot.lcr | uart::LcrDlab);
  Out(base, uart::Dll, snapshot.dll);
  Out(base, uart::Dlm, snapshot.dlm);
  Out(base, uart::Lcr, snapshot.lcr);
  RestoreInterrupts(state);
  if (DetectUart(base, false) == Uart16550A) {
    // IIR tells that the FIFO was on but not its trigger level, so it comes back with 8 whatever
    // it was before.
    if ((snapshot.fifoState & uart::IirFifoBits) == uart::IirFifoBits)
      SetUartFifo(base, true, 8);
    else
      SetUartFifo(base, false, 0);
  }
  for (const PortAddress& entry : PortAddressTable)
    if (entry.base == base) platform::SetVector(entry.vector, snapshot.vector);
}

void SnapshotUart(ComPort* port, UartSnapshot& snapshot) { SnapshotUartAt(port->baseAddress, snapshot); }

void ReinstateUart(ComPort* port, const UartSnapshot& snapshot) {
  const uint16_t base = port->baseAddress;
  ReinstateUartAt(base, snapshot);
  port->lineStatus = In(base, uart::Lsr);
  port->modemStatus = In(base, uart::Msr);
  In(base, uart::Rbr);
  In(base, uart::Iir);
}

// Reading LSR clears its error and break bits in the chip, so the value stored here is what
// remains of them.
uint8_t RefreshLineStatus(ComPort* port) {
  port->lineStatus = In(port->baseAddress, uart::Lsr);
  return port->lineStatus;
}
