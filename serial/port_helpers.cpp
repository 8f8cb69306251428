/*
 * Lets a caller wait for output, switch control lines and read modem status on an open port, going
 * through the PortDriver slots for the device work. DrainOutput polls with DrainShouldStop, which
 * leaves its reason in AsyncStatus for ReportError to pass on. The line and status helpers work
 * from copies in the port record.
 */
#include "serial/port_helpers.h"

#include "platform/pc/cpu.h"
#include "platform/pc/uart_registers.h"

using platform::DisableInterrupts;
using platform::InterruptState;
using platform::RestoreInterrupts;

namespace {

void ReportError(ComPort* port, uint16_t code) {
  if (PortDriver.ReportPortError != nullptr)
    PortDriver.ReportPortError(port, code);
  else
    AsyncStatus = code;  // no device layer: the code still reaches the caller
}

}  // namespace

// The timer is tested first, so a late wait ends as StatusTimedOut without a call to abortCheck.
bool DrainShouldStop(ComPort* port, EventTimer& timer) {
  if (EventTimerExpired(timer)) {
    AsyncStatus = StatusTimedOut;
    return true;
  }
  if (port->abortCheck != nullptr && port->abortCheck()) {
    AsyncStatus = StatusAborted;
    return true;
  }
  return false;
}

uint16_t OutputFree(ComPort* port) {
  uint16_t inputFree = 0, outputFree = 0, inputUsed = 0, outputUsed = 0;
  PortDriver.BufferUsage(port, inputFree, outputFree, inputUsed, outputUsed);
  return outputFree;
}

void DrainOutput(ComPort* port, uint16_t limitTicks) {
  AsyncStatus = StatusOk;
  EventTimer timer;
  SetEventTimer(timer, limitTicks);
  // The interrupt handler empties the ring while this polls; outputCount is
  // one 16-bit load.
  while (AsyncStatus == StatusOk && port->outputCount != 0 && !DrainShouldStop(port, timer)) {
  }
  uint16_t plain = AsyncStatus % ReportedBias;
  if (plain == StatusTimedOut || plain == StatusAborted) ReportError(port, plain + ReportedBias);
}

void SetDtr(ComPort* port, bool on) {
  // The slot sets both lines at once, so RTS is passed along as modemControl last recorded it.
  PortDriver.WriteControlLines(port, on, (port->modemControl & uart::McrRts) != 0);
}

void SetRts(ComPort* port, bool on) {
  PortDriver.WriteControlLines(port, (port->modemControl & uart::McrDtr) != 0, on);
}

// Answers the full image but keeps only keepMask in the record: 0xB9 with mask 0xF0 returns 0xB9
// and leaves 0xB0.
uint8_t ReadModemStatus(ComPort* port, uint8_t keepMask) {
  InterruptState state = DisableInterrupts();
  port->modemStatus = PortDriver.ModemStatusImage(port);
  RestoreInterrupts(state);

  uint8_t result = port->modemStatus;

  state = DisableInterrupts();
  port->modemStatus &= keepMask;
  RestoreInterrupts(state);
  return result;
}

bool CarrierPresent(ComPort* port) { return (ReadModemStatus(port, 0xFF) & uart::MsrDcd) != 0; }

void ClearPortOptions(ComPort* port, uint16_t mask) {
  // Protected bits are taken out of the mask first, so 0xFFFF on 0x1077 leaves 0x1000.
  port->options &= static_cast<uint16_t>(~(mask & ~PortOptionsProtected));
}
