#pragma once
// The serial layer's core: the port record, the table of port operations
// filled by a device layer, the result of the last operation and the list of
// open ports that the exit chain closes.

#include <cstdint>

#include "platform/pc/cpu.h"

// Result codes of AsyncStatus.
enum : uint16_t {
  StatusOk = 0,
  StatusOutOfMemory = 8,
  StatusNoPortSlot = 2900,
  StatusOverrun = 2901,
  StatusParityError = 2902,
  StatusFramingError = 2903,
  StatusBufferFull = 2921,
  StatusBufferEmpty = 2922,
  StatusTimedOut = 2923,
  StatusAborted = 2926,
  StatusBadSize = 8901,
  StatusBadBaud = 8903,
  StatusBadArgument = 8904,
  StatusNoDriver = 8905,
  StatusNoUart = 8906,
};
// Added to a code that a port operation hands to ReportPortError (12921 for a
// full output ring), so that AsyncStatus and the port's error handler tell a
// failure reported on the port's error path from the same code set plainly
// (2921). A caller that wants the plain code takes it modulo ReportedBias.
constexpr uint16_t ReportedBias = 10000;

// Option bits of ComPort::options.
enum : uint16_t {
  // Set at open and kept, but no operation tests them.
  PortOptionSpareBit0 = 0x0001,
  PortOptionSpareBit1 = 0x0002,
  PortOptionSpareBit2 = 0x0004,
  PortOptionRestoreOnClose = 0x0010,
  PortOptionDropLinesOnClose = 0x0020,
  PortOptionRaiseLinesOnOpen = 0x0040,
  PortOptionSlavePic = 0x1000,
};
constexpr uint16_t PortOptionsAtOpen = PortOptionSpareBit0 | PortOptionSpareBit1 | PortOptionSpareBit2 |
                                       PortOptionRestoreOnClose | PortOptionDropLinesOnClose |
                                       PortOptionRaiseLinesOnOpen;
static_assert(PortOptionsAtOpen == 0x0077);
// ClearPortOptions cannot clear these: the handler's EOI depends on the bit.
constexpr uint16_t PortOptionsProtected = PortOptionSlavePic;

struct ComPort;
using PortCloseHandler = void (*)(ComPort*& port);
using PortErrorHandler = void (*)(uint32_t data, uint16_t& code);
using PortAbortCheck = bool (*)();

// UART registers and the interrupt vector as found at open, put back at close.
struct UartSnapshot {
  uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  uint8_t fifoState = 0;  // IIR as read, FIFO bits on top; taken only on a 16550A
  platform::InterruptHandler vector = nullptr;  // the vector's handler before the port took it
};

// One open port. The interrupt handler and the main line share it; see the
// UART layer for who changes which field.
struct ComPort {
  uint16_t baseAddress;
  uint16_t options;
  uint16_t inputSize, inputCount;
  uint16_t outputSize, outputCount;
  uint16_t overflowCount;  // received bytes lost to a full input ring since the last report
  uint16_t softHighMark, softLowMark;  // input counts at which XOFF is sent, and below which XON
  uint16_t hardHighMark, hardLowMark;  // input counts at which the receive lines drop, and below which they return
  int32_t baudRate;
  // Each ring is the block [start, end); the handler writes the input ring at
  // its head and the main line reads at its tail, the other way round for output.
  uint8_t* inputStart;
  uint8_t* inputHead;
  uint8_t* inputTail;
  uint8_t* inputEnd;
  uint8_t* outputStart;
  uint8_t* outputHead;
  uint8_t* outputTail;
  uint8_t* outputEnd;
  uint8_t comIndex;      // COM1 = 0
  uint8_t irqVector;     // the vector the port's entry is installed on
  uint8_t irq;
  uint8_t listIndex;     // this port's PortList entry, 1 to 36
  uint8_t dispatchSlot;  // the interrupt entry serving it, 1 to 4; equal to listIndex
  // MSR as the handler last read it; the delta bits of CTS, DSR and DCD stay
  // set until ReadModemStatus masks them off.
  uint8_t modemStatus;
  uint8_t modemControl;  // MCR as last written
  uint8_t lineStatus;    // LSR bits ORed together by the handler until TakeByte reports them
  uint8_t lineControl;   // LCR as ApplyLineSettings wrote it
  uint8_t softFlowOptions;
  uint8_t remoteStopped;  // the far end sent XOFF
  uint8_t localStopped;   // this side sent XOFF
  uint8_t xonChar, xoffChar;
  // An XON or XOFF that found THR full: it goes out at the next THR-empty
  // interrupt, ahead of the output ring, instead of being waited for.
  uint8_t flowCharPending;
  uint8_t pendingFlowChar;
  // No transmit interrupt is due for a byte this layer wrote, so the main line
  // must start the next byte itself.
  uint8_t transmitterIdle;
  uint8_t thrInterruptOn;  // IER holds the THR-empty enable (0x0F rather than 0x0D)
  // The UART is an 8250B: the handler leaves IER alone at its end instead of
  // writing 0 and the old value back to give the 8259 a fresh edge.
  uint8_t skipIerToggle;
  uint8_t parity, dataBits, stopBits;
  // Why queued bytes are not going out: 0 sending, 1 the modem-status lines
  // are not at txLineLevels, 2 the far end sent XOFF.
  uint8_t transmitHold;
  // Hardware transmit flow: the MSR bits watched (MsrCts, MsrDsr) and the
  // levels they must have for sending.
  uint8_t txLineLevels, txLineMask;
  // Hardware receive flow: the MCR bits used (McrDtr, McrRts) and their
  // normal levels; the handler flips the used bits to stop the far end.
  uint8_t rxLineLevels, rxLineMask;
  uint8_t receiveBlocked;  // the receive lines are flipped
  PortCloseHandler closeHandler;  // the close of the device layer that opened it, for the exit step
  PortErrorHandler errorHandler;
  uint32_t errorHandlerData;
  PortAbortCheck abortCheck;  // asked by DrainOutput whether to give up
  UartSnapshot savedUart;
};

// The 29 operation slots, in table order.
struct PortDriverTable {
  void (*OpenPortConfigured)(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                             uint8_t dataBits, uint8_t stopBits, uint16_t inputSize,
                             uint16_t outputSize, uint16_t options);
  void (*OpenPort)(ComPort*& port, uint8_t comIndex, uint16_t inputSize, uint16_t outputSize);
  void (*ClosePort)(ComPort*& port);
  void (*ApplyLineSettings)(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits,
                            uint8_t stopBits);
  void (*ReadLineSettings)(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                           uint8_t& stopBits, bool fromUart);
  void (*WriteControlLines)(ComPort* port, bool dtrOn, bool rtsOn);
  void (*ReadControlLines)(ComPort* port, bool& dtrOn, bool& rtsOn);
  void (*TakeByte)(ComPort* port, uint8_t& byte);
  void (*PeekInput)(ComPort* port, uint8_t& byte, uint16_t position);
  void (*QueueByte)(ComPort* port, uint8_t byte);
  void (*KickTransmitter)(ComPort* port);
  bool (*InputWaiting)(ComPort* port);
  bool (*OutputRoom)(ComPort* port);
  void (*SendBreakSignal)(ComPort* port);
  void (*ArmPort)(ComPort* port, bool installEntry);
  void (*DisarmPort)(ComPort* port, bool restoreVector);
  void (*SnapshotUart)(ComPort* port, UartSnapshot& snapshot);
  void (*ReinstateUart)(ComPort* port, const UartSnapshot& snapshot);
  void (*ReportPortError)(ComPort* port, uint16_t code);
  uint8_t (*RefreshLineStatus)(ComPort* port);
  uint8_t (*ModemStatusImage)(ComPort* port);
  void (*ConfigureHardwareFlow)(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark,
                                uint16_t lineOptions);
  uint8_t (*HardwareFlowCondition)(ComPort* port);
  void (*ConfigureSoftwareFlow)(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark,
                                uint16_t flowOptions);
  uint8_t (*SoftwareFlowCondition)(ComPort* port);
  void (*SetFlowChars)(ComPort* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
  void (*BufferUsage)(ComPort* port, uint16_t& inputFree, uint16_t& outputFree, uint16_t& inputUsed,
                      uint16_t& outputUsed);
  void (*DiscardBuffers)(ComPort* port, bool input, bool output);
  void (*DefinePortAddress)(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector);
};
// A slot added or lost here must be added to or taken from the defaults of
// PortCoreStartup and the device layer's fill as well.
static_assert(sizeof(PortDriverTable) == 29 * sizeof(void (*)()),
              "the table has 29 operation slots");

constexpr int PortListSize = 36;

extern uint16_t AsyncStatus;
extern PortDriverTable PortDriver;
extern ComPort* PortList[PortListSize + 1];  // entry 0 unused

void PortCoreStartup();
void ClosePortsAtExit();
// AsyncStatus := code; then the port's error handler, when one other than
// IgnorePortError is installed, gets errorHandlerData and the code.
void ReportPortError(ComPort* port, uint16_t code);
// The body of every default slot: AsyncStatus := StatusNoDriver, nothing else.
void DefaultPortOperation();
void IgnorePortError(uint32_t data, uint16_t& code);
bool NeverAbort();
// A heap block of size bytes into block (nullptr when the heap has none).
bool TryAllocate(void*& block, uint16_t size);
// Gives the block back and empties the variable; an empty variable is left alone.
void ReleaseBlock(void*& block, uint16_t size);
bool WithinRange(uint16_t value, uint16_t low, uint16_t high);

// The same for a typed variable (the port record, a ring).
template <typename T>
bool TryAllocate(T*& block, uint16_t size) {
  void* raw = nullptr;
  bool obtained = TryAllocate(raw, size);
  block = static_cast<T*>(raw);
  return obtained;
}
template <typename T>
void ReleaseBlock(T*& block, uint16_t size) {
  void* raw = block;
  ReleaseBlock(raw, size);
  block = static_cast<T*>(raw);
}
