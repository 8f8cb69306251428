#pragma once
// The UART device layer: PC serial ports on 8250-family UARTs, driven through
// their registers and the 8259 pair. It fills the operation table at start-up;
// the interrupt handler and the rings are in uart_interrupts.

#include <array>
#include <cstdint>

#include "platform/pc/com_ports.h"
#include "platform/pc/pic.h"
#include "serial/port_core.h"

// Where each COM port's UART answers, and its interrupt.
struct PortAddress {
  uint16_t base;
  uint8_t irq;
  uint8_t vector;
};
using platform::ComPortCount;
// The table at program start: each COM port's standard address, on its IRQ's
// vector as the BIOS sets the 8259 pair up.
constexpr std::array<PortAddress, ComPortCount> StandardPortAddresses() {
  std::array<PortAddress, ComPortCount> table{};
  for (int i = 0; i < ComPortCount; ++i) {
    const platform::ComAddress& com = platform::StandardComAddresses[i];
    table[i] = {com.base, com.irq, platform::IrqVector(com.irq)};
  }
  return table;
}
constexpr std::array<PortAddress, ComPortCount> DefaultPortAddresses = StandardPortAddresses();
// Indexed by COM index (COM1 = 0). DefinePortAddress and the COM3/COM4
// choice of every open change it for the rest of the run.
extern PortAddress PortAddressTable[ComPortCount];

// Which address set COM3 and COM4 get at open: 0 always the PS/2 set, 1
// always the standard set, 2 the PS/2 set on a PS/2 and the standard set
// elsewhere; any other value leaves the table alone.
extern uint8_t Com34AddressMode;

enum UartType : uint8_t {
  UartNone = 0,    // the presence tests failed
  Uart8250B = 1,   // no scratch register
  Uart16450 = 2,   // scratch register, no FIFO
  Uart16550 = 3,   // FIFO bits read 10: the FIFO must not be used
  Uart16550A = 4,  // FIFO bits read 11
};
constexpr int UartTypeCount = 5;
extern const char* const UartTypeNames[UartTypeCount];

// The 8259 pair: the first controller, and the second cascaded on its IRQ 2.
using platform::PicCascadeIrq;
using platform::PicMasterCommand;
using platform::PicMasterMask;
using platform::PicSlaveCommand;
using platform::PicSlaveMask;
constexpr uint8_t PicEndOfInterrupt = 0x20;  // non-specific EOI

// Fills every slot of PortDriver with this layer's operations, links
// UartExitStep into the exit chain and frees the four interrupt entries.
void UartStartup();
// Only unlinks itself: ClosePortsAtExit, which runs after it, closes the ports.
void UartExitStep();

void OpenPort(ComPort*& port, uint8_t comIndex, uint16_t inputSize, uint16_t outputSize);
void OpenPortConfigured(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits, uint16_t inputSize, uint16_t outputSize, uint16_t options);
void ClosePort(ComPort*& port);
// baud 0 keeps the rate; parity 0 to 4, data bits 5 to 8 and stop bits 1 or 2
// are not checked.
void ApplyLineSettings(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void ReadLineSettings(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                      bool fromUart);
void WriteControlLines(ComPort* port, bool dtrOn, bool rtsOn);
void ReadControlLines(ComPort* port, bool& dtrOn, bool& rtsOn);
void ArmPort(ComPort* port, bool installEntry);
void DisarmPort(ComPort* port, bool restoreVector);
// Each argument that is not 0 replaces that part of the COM port's entry.
void DefinePortAddress(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector);
uint8_t ModemStatusImage(ComPort* port);
void SnapshotUart(ComPort* port, UartSnapshot& snapshot);
void ReinstateUart(ComPort* port, const UartSnapshot& snapshot);
uint8_t RefreshLineStatus(ComPort* port);

// On a bare base address, for the layer's own use.
UartType DetectUart(uint16_t base, bool fullTest);
bool UartReservedBitsClear(uint16_t base);
bool UartIerEchoes(uint16_t base);
void SetUartFifo(uint16_t base, bool enable, uint8_t triggerLevel);
bool IsPs2System();
void SnapshotUartAt(uint16_t base, UartSnapshot& snapshot);
void ReinstateUartAt(uint16_t base, const UartSnapshot& snapshot);
