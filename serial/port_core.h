#pragma once
// The serial layer's core: the port record, the table of port operations
// filled by a device layer, the result of the last operation and the list of
// open ports that the exit chain closes.

#include <cstdint>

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
constexpr uint16_t ReportedBias = 10000;

// Option bits of ComPort::options.
enum : uint16_t {
  PortOptionRestoreOnClose = 0x0010,
  PortOptionDropLinesOnClose = 0x0020,
  PortOptionRaiseLinesOnOpen = 0x0040,
  PortOptionSlavePic = 0x1000,
};
constexpr uint16_t PortOptionsAtOpen = 0x0077;
constexpr uint16_t PortOptionsProtected = PortOptionSlavePic;

struct ComPort;
using PortCloseHandler = void (*)(ComPort*& port);
using PortErrorHandler = void (*)(uint32_t data, uint16_t& code);
using PortAbortCheck = bool (*)();

// UART registers and the interrupt vector as found at open.
struct UartSnapshot {
  uint8_t ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0, fcr = 0;
  uint32_t vector = 0;  // previous interrupt vector entry
};

struct ComPort {
  uint16_t baseAddress;
  uint16_t options;
  uint16_t inputSize, inputCount;
  uint16_t outputSize, outputCount;
  uint16_t overflowCount;
  uint16_t softHighMark, softLowMark;
  uint16_t hardHighMark, hardLowMark;
  int32_t baudRate;
  uint8_t* inputStart;
  uint8_t* inputHead;
  uint8_t* inputTail;
  uint8_t* inputEnd;
  uint8_t* outputStart;
  uint8_t* outputHead;
  uint8_t* outputTail;
  uint8_t* outputEnd;
  uint8_t comIndex;
  uint8_t irqVector;
  uint8_t irq;
  uint8_t listIndex;
  uint8_t dispatchSlot;
  uint8_t modemStatus;
  uint8_t modemControl;
  uint8_t lineStatus;
  uint8_t lineControl;
  uint8_t softFlowOptions;
  uint8_t remoteStopped;
  uint8_t localStopped;
  uint8_t xonChar, xoffChar;
  uint8_t transmitterIdle;
  uint8_t thrInterruptOn;
  uint8_t skipIerToggle;
  uint8_t parity, dataBits, stopBits;
  uint8_t transmitHold;
  uint8_t txLineLevels, txLineMask;
  uint8_t rxLineLevels, rxLineMask;
  uint8_t receiveBlocked;
  PortCloseHandler closeHandler;
  PortErrorHandler errorHandler;
  uint32_t errorHandlerData;
  PortAbortCheck abortCheck;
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

constexpr int PortListSize = 36;

extern uint16_t AsyncStatus;
extern PortDriverTable PortDriver;
extern ComPort* PortList[PortListSize + 1];  // entry 0 unused

void PortCoreStartup();
void ClosePortsAtExit();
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
