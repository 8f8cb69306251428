#pragma once
// The moving half of the UART layer: the four interrupt entries and their
// common handler, the rings the handler fills and empties, and flow control.

#include <cstdint>

#include "platform/pc/cpu.h"
#include "serial/port_core.h"

constexpr int InterruptEntryCount = 4;
// Entry k serves the port in PortList entry k; index 0 is not used.
extern const platform::InterruptHandler InterruptEntries[InterruptEntryCount + 1];
extern bool InterruptEntryUsed[InterruptEntryCount + 1];

void InterruptEntry1();
void InterruptEntry2();
void InterruptEntry3();
void InterruptEntry4();

// Serves every cause the UART has pending, then acknowledges the interrupt.
// Runs with interrupts disabled.
void UartInterruptHandler(ComPort* port);
// Sends the byte at the output tail unless transmission is held.
void TransmitNext(ComPort* port);
// Waits until THR is empty and writes the byte, past the output ring.
void SendImmediate(ComPort* port, uint8_t byte);

void QueueByte(ComPort* port, uint8_t byte);
void KickTransmitter(ComPort* port);
void TakeByte(ComPort* port, uint8_t& byte);
// position 1 is the next byte TakeByte would give.
void PeekInput(ComPort* port, uint8_t& byte, uint16_t position);
bool InputWaiting(ComPort* port);
bool OutputRoom(ComPort* port);
void BufferUsage(ComPort* port, uint16_t& inputFree, uint16_t& outputFree, uint16_t& inputUsed,
                 uint16_t& outputUsed);
void SendBreakSignal(ComPort* port);
void DiscardBuffers(ComPort* port, bool input, bool output);

// Options of ConfigureHardwareFlow's lineOptions.
enum : uint16_t {
  HardFlowUseDtr = 0x01,
  HardFlowUseRts = 0x02,
  HardFlowRequireDsr = 0x04,
  HardFlowRequireCts = 0x08,
  HardFlowDtrInverted = 0x10,  // DTR is normally low
  HardFlowRtsInverted = 0x20,
  HardFlowDsrInverted = 0x40,  // DSR must be low to send
  HardFlowCtsInverted = 0x80,
};
// Options of ConfigureSoftwareFlow (softFlowOptions).
enum : uint8_t {
  SoftFlowSendXoff = 0x01,  // send XOFF at the high mark, XON below the low mark
  SoftFlowObeyXoff = 0x02,  // a received XOFF stops sending, XON resumes; neither is stored
};

void ConfigureHardwareFlow(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark, uint16_t lineOptions);
// 0 off, 1 flowing, 2 sending held, 3 receiving blocked, 4 both.
uint8_t HardwareFlowCondition(ComPort* port);
void ConfigureSoftwareFlow(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark, uint16_t flowOptions);
// 0 off, 1 flowing, 2 the far end stopped us, 3 we stopped the far end, 4 both.
uint8_t SoftwareFlowCondition(ComPort* port);
void SetFlowChars(ComPort* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
