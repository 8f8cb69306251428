#include "serial/uart_interrupts.h"

#include "platform/pc/ports.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/uart_registers.h"
#include "serial/uart.h"

using platform::DisableInterrupts;
using platform::InterruptState;
using platform::RestoreInterrupts;

bool InterruptEntryUsed[InterruptEntryCount + 1] = {};

namespace {

constexpr uint8_t IerWithoutTransmit = uart::IerReceivedData | uart::IerLineStatus | uart::IerModemStatus;
constexpr uint8_t IerWithTransmit = IerWithoutTransmit | uart::IerThrEmpty;
// The MSR change bits the handler keeps until ReadModemStatus clears them; the
// ring-indicator edge always shows the latest read.
constexpr uint8_t KeptDeltaBits = uart::MsrDeltaCts | uart::MsrDeltaDsr | uart::MsrDeltaDcd;
constexpr uint8_t ReportedLineErrors = uart::LsrOverrun | uart::LsrParityError | uart::LsrFramingError;
constexpr uint16_t MinFlowMark = 10;

uint8_t In(const ComPort* port, uint16_t reg) {
  return platform::PortIn(static_cast<uint16_t>(port->baseAddress + reg));
}
void Out(const ComPort* port, uint16_t reg, uint8_t value) {
  platform::PortOut(static_cast<uint16_t>(port->baseAddress + reg), value);
}

void WaitThrEmpty(const ComPort* port) {
  while ((In(port, uart::Lsr) & uart::LsrThrEmpty) == 0) {
  }
}

// XOFF or XON, ahead of the output ring. Written now when THR is empty;
// otherwise the THR-empty interrupt sends it, so that nothing waits for a
// transmitter the far end may never empty (a caller who stopped reading).
// Either way the next byte of the ring follows at a THR-empty interrupt.
void SendFlowChar(ComPort* port, uint8_t byte) {
  Out(port, uart::Ier, IerWithTransmit);
  port->thrInterruptOn = 1;
  port->transmitterIdle = 0;
  const uint8_t lsr = In(port, uart::Lsr);
  port->lineStatus |= lsr;
  if (lsr & uart::LsrThrEmpty) {
    port->flowCharPending = 0;
    Out(port, uart::Thr, byte);
  } else {
    // A later flow character replaces one still waiting: only the last holds.
    port->flowCharPending = 1;
    port->pendingFlowChar = byte;
  }
}

// Each entry is what the vector points at; it finds its port in the list.
void ServeEntry(int entry) {
  ComPort* port = PortList[entry];
  if (port != nullptr) UartInterruptHandler(port);
}

// The receive steps of one received-data cause. With a FIFO they go on while
// LSR says more data is ready.
void ReceiveBytes(ComPort* port, uint8_t iir) {
  for (;;) {
    const uint8_t byte = In(port, uart::Rbr);
    bool flowByte = false;
    if (port->softFlowOptions & SoftFlowObeyXoff) {
      if (byte == port->xoffChar) {
        port->remoteStopped = 1;
        flowByte = true;
      } else if (byte == port->xonChar) {
        port->remoteStopped = 0;
        // As for a modem-line change: a sending transmitter carries on at
        // its THR-empty interrupt; only an idle one is started here.
        if (port->outputCount != 0 && port->transmitterIdle) TransmitNext(port);
        flowByte = true;
      }
    }
    if (flowByte) {
      platform::NoteReceivedTaken(port->baseAddress, 1);
    } else {
      // The marks are compared with the count before this byte is stored.
      if ((port->softFlowOptions & SoftFlowSendXoff) && port->inputCount >= port->softHighMark &&
          port->localStopped == 0) {
        port->localStopped = 1;
        SendFlowChar(port, port->xoffChar);
      }
      if ((port->rxLineMask & (uart::McrDtr | uart::McrRts)) && port->inputCount >= port->hardHighMark &&
          port->receiveBlocked == 0) {
        port->modemControl ^= port->rxLineMask;
        port->receiveBlocked = 1;
        Out(port, uart::Mcr, port->modemControl);
      }
      if (port->inputCount < port->inputSize) {
        *port->inputHead = byte;
        ++port->inputCount;
        if (++port->inputHead == port->inputEnd) port->inputHead = port->inputStart;
      } else {
        // Saturates, so that a long flood is still reported as a loss.
        if (port->overflowCount != 0xFFFF) ++port->overflowCount;
        platform::NoteReceivedTaken(port->baseAddress, 1);
        return;
      }
    }
    if ((iir & uart::IirFifoBits) == 0) return;
    const uint8_t lsr = In(port, uart::Lsr);
    port->lineStatus |= lsr;
    if ((lsr & uart::LsrDataReady) == 0) return;
  }
}

void AdvanceOutputTail(ComPort* port) {
  if (++port->outputTail == port->outputEnd) port->outputTail = port->outputStart;
}

}  // namespace

void InterruptEntry1() { ServeEntry(1); }
void InterruptEntry2() { ServeEntry(2); }
void InterruptEntry3() { ServeEntry(3); }
void InterruptEntry4() { ServeEntry(4); }

const platform::InterruptHandler InterruptEntries[InterruptEntryCount + 1] = {
    nullptr, InterruptEntry1, InterruptEntry2, InterruptEntry3, InterruptEntry4};

void UartInterruptHandler(ComPort* port) {
  for (uint8_t iir = In(port, uart::Iir); (iir & uart::IirNoInterrupt) == 0; iir = In(port, uart::Iir)) {
    switch (iir & 0x06) {
      case uart::IirModemStatus:
        port->modemStatus = static_cast<uint8_t>(In(port, uart::Msr) | (port->modemStatus & KeptDeltaBits));
        // A transmitter that is sending carries on at its THR-empty
        // interrupt; sending from here would wait in the handler for THR,
        // for ever when the far end takes nothing (a caller who stopped
        // reading). An idle one, held for its flow-control line, goes on now.
        if (port->outputCount != 0 && port->transmitterIdle) TransmitNext(port);
        break;
      case uart::IirThrEmpty:
        port->transmitterIdle = 1;
        port->lineStatus |= In(port, uart::Lsr);
        if (port->flowCharPending) {
          port->flowCharPending = 0;
          port->transmitterIdle = 0;
          Out(port, uart::Thr, port->pendingFlowChar);
        } else if (port->outputCount != 0 && port->transmitHold == 0) {
          TransmitNext(port);
        } else {
          Out(port, uart::Ier, IerWithoutTransmit);
          port->thrInterruptOn = 0;
        }
        break;
      case uart::IirReceivedData:  // also the FIFO's character time-out
        ReceiveBytes(port, iir);
        break;
      case uart::IirLineStatus:
        port->lineStatus |= In(port, uart::Lsr);
        break;
    }
  }
  if (port->options & PortOptionSlavePic) platform::PortOut(PicSlaveCommand, PicEndOfInterrupt);
  platform::PortOut(PicMasterCommand, PicEndOfInterrupt);
  // The 8259 answers edges: a cause that arose meanwhile kept the UART's line
  // up, and only dropping and restoring IER gives it a fresh edge.
  if (!port->skipIerToggle) {
    const uint8_t ier = In(port, uart::Ier);
    Out(port, uart::Ier, 0);
    Out(port, uart::Ier, ier);
  }
}

void TransmitNext(ComPort* port) {
  // Nothing queued: a kick of an empty ring must not send from it.
  if (port->outputCount == 0) return;
  if ((port->modemStatus ^ port->txLineLevels) & port->txLineMask) {
    port->transmitHold = 1;
    return;
  }
  if ((port->softFlowOptions & SoftFlowObeyXoff) && port->remoteStopped == 1) {
    port->transmitHold = 2;
    return;
  }
  Out(port, uart::Ier, IerWithTransmit);
  port->thrInterruptOn = 1;
  SendImmediate(port, *port->outputTail);
  port->transmitHold = 0;
  --port->outputCount;
  AdvanceOutputTail(port);
}

void SendImmediate(ComPort* port, uint8_t byte) {
  if (port->thrInterruptOn == 1) port->transmitterIdle = 0;
  // A UART that never empties THR stops the caller here; on the machines this
  // runs on, each LSR read lets the UART move on.
  WaitThrEmpty(port);
  Out(port, uart::Thr, byte);
}

void QueueByte(ComPort* port, uint8_t byte) {
  AsyncStatus = StatusOk;
  if (port->outputCount >= port->outputSize) {
    ReportPortError(port, StatusBufferFull + ReportedBias);
    return;
  }
  InterruptState state = DisableInterrupts();
  *port->outputHead = byte;
  ++port->outputCount;
  if (++port->outputHead == port->outputEnd) port->outputHead = port->outputStart;
  KickTransmitter(port);
  RestoreInterrupts(state);
}

void KickTransmitter(ComPort* port) {
  // Enabling the THR-empty interrupt raises it at once; with interrupts on,
  // the handler would send from the ring while TransmitNext is halfway
  // through taking a byte from it.
  InterruptState state = DisableInterrupts();
  if (port->transmitterIdle) TransmitNext(port);
  RestoreInterrupts(state);
}

void TakeByte(ComPort* port, uint8_t& byte) {
  AsyncStatus = StatusOk;
  if (port->inputCount == 0) {
    byte = 0xFF;
    ReportPortError(port, StatusBufferEmpty + ReportedBias);
    AsyncStatus = StatusBufferEmpty;
    return;
  }
  byte = *port->inputTail;
  if (++port->inputTail == port->inputEnd) port->inputTail = port->inputStart;
  --port->inputCount;  // one step: the handler only runs inside a platform call
  platform::NoteReceivedTaken(port->baseAddress, 1);

  uint16_t status = StatusOk;
  InterruptState state = DisableInterrupts();
  if (port->lineStatus & uart::LsrOverrun)
    status = StatusOverrun;
  else if (port->lineStatus & uart::LsrParityError)
    status = StatusParityError;
  else if (port->lineStatus & uart::LsrFramingError)
    status = StatusFramingError;
  if (status != StatusOk) port->lineStatus &= static_cast<uint8_t>(~ReportedLineErrors);
  if (status == StatusOk && port->overflowCount > 0) {
    status = StatusBufferFull;
    port->overflowCount = 0;
  }
  RestoreInterrupts(state);
  if (status != StatusOk) ReportPortError(port, status + ReportedBias);

  if (port->rxLineMask != 0 && port->receiveBlocked == 1 && port->inputCount < port->hardLowMark) {
    state = DisableInterrupts();
    port->modemControl ^= port->rxLineMask;
    Out(port, uart::Mcr, port->modemControl);
    port->receiveBlocked = 0;
    RestoreInterrupts(state);
  }
  if (port->softFlowOptions != 0 && port->localStopped == 1 && port->inputCount < port->softLowMark) {
    port->localStopped = 0;
    // With interrupts on, the handler could fill THR between the test and
    // the write, and the XON would overwrite its byte.
    state = DisableInterrupts();
    SendFlowChar(port, port->xonChar);
    RestoreInterrupts(state);
  }
}

void PeekInput(ComPort* port, uint8_t& byte, uint16_t position) {
  AsyncStatus = StatusOk;
  // Position 0 names no byte; it is answered as one past those waiting.
  if (position == 0 || port->inputCount < position) {
    byte = 0xFF;
    ReportPortError(port, StatusBufferEmpty + ReportedBias);
    AsyncStatus = StatusBufferEmpty;
    return;
  }
  const uint32_t offset = (static_cast<uint32_t>(port->inputTail - port->inputStart) + position - 1) % port->inputSize;
  byte = port->inputStart[offset];
}

bool InputWaiting(ComPort* port) { return port->inputCount > 0; }

bool OutputRoom(ComPort* port) { return port->outputCount < port->outputSize; }

void BufferUsage(ComPort* port, uint16_t& inputFree, uint16_t& outputFree, uint16_t& inputUsed,
                 uint16_t& outputUsed) {
  inputFree = static_cast<uint16_t>(port->inputSize - port->inputCount);
  outputFree = static_cast<uint16_t>(port->outputSize - port->outputCount);
  inputUsed = port->inputCount;
  outputUsed = port->outputCount;
}

void SendBreakSignal(ComPort* port) {
  AsyncStatus = StatusOk;
  InterruptState state = DisableInterrupts();
  WaitThrEmpty(port);
  Out(port, uart::Thr, 0);
  WaitThrEmpty(port);
  // The break starts while the NUL is shifting out and ends when it is gone.
  const uint8_t lcr = In(port, uart::Lcr);
  Out(port, uart::Lcr, lcr | uart::LcrBreak);
  while ((In(port, uart::Lsr) & uart::LsrTransmitterEmpty) == 0) {
  }
  Out(port, uart::Lcr, lcr);
  RestoreInterrupts(state);
}

void DiscardBuffers(ComPort* port, bool input, bool output) {
  if (input) {
    InterruptState state = DisableInterrupts();
    const uint16_t discarded = port->inputCount;
    port->inputTail = port->inputHead;
    port->inputCount = 0;
    RestoreInterrupts(state);
    if (discarded != 0) platform::NoteReceivedTaken(port->baseAddress, discarded);
    if (port->receiveBlocked) {
      port->receiveBlocked = 0;
      auto level = [port](uint8_t line) {
        return (port->rxLineMask & line) ? (port->rxLineLevels & line) != 0 : (port->modemControl & line) != 0;
      };
      WriteControlLines(port, level(uart::McrDtr), level(uart::McrRts));
    }
    if (port->softFlowOptions != 0 && port->localStopped) {
      port->localStopped = 0;
      QueueByte(port, port->xonChar);
    }
  }
  if (output) {
    InterruptState state = DisableInterrupts();
    port->outputTail = port->outputHead;
    port->outputCount = 0;
    RestoreInterrupts(state);
  }
}

namespace {

bool MarksValid(const ComPort* port, uint16_t highMark, uint16_t lowMark) {
  return WithinRange(highMark, MinFlowMark, port->inputSize) && WithinRange(lowMark, MinFlowMark, highMark);
}

}  // namespace

void ConfigureHardwareFlow(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark, uint16_t lineOptions) {
  AsyncStatus = StatusOk;
  if (!enable) {
    port->rxLineMask = 0;
    port->txLineMask = 0;
    return;
  }
  if (lineOptions == 0) {
    ReportPortError(port, StatusBadArgument + ReportedBias);
    return;
  }
  if (!MarksValid(port, highMark, lowMark)) {
    ReportPortError(port, StatusBadSize + ReportedBias);
    return;
  }
  uint8_t rxMask = 0, rxInverted = 0, txMask = 0, txInverted = 0;
  if (lineOptions & HardFlowUseDtr) rxMask |= uart::McrDtr;
  if (lineOptions & HardFlowUseRts) rxMask |= uart::McrRts;
  if (lineOptions & HardFlowDtrInverted) rxInverted |= uart::McrDtr;
  if (lineOptions & HardFlowRtsInverted) rxInverted |= uart::McrRts;
  if (lineOptions & HardFlowRequireDsr) txMask |= uart::MsrDsr;
  if (lineOptions & HardFlowRequireCts) txMask |= uart::MsrCts;
  if (lineOptions & HardFlowDsrInverted) txInverted |= uart::MsrDsr;
  if (lineOptions & HardFlowCtsInverted) txInverted |= uart::MsrCts;
  port->rxLineMask = rxMask;
  port->rxLineLevels = static_cast<uint8_t>(rxMask & ~rxInverted);
  port->txLineMask = txMask;
  port->txLineLevels = static_cast<uint8_t>(txMask & ~txInverted);
  port->hardHighMark = highMark;
  port->hardLowMark = lowMark;
}

uint8_t HardwareFlowCondition(ComPort* port) {
  if (port->rxLineMask == 0 && port->txLineMask == 0) return 0;
  const bool sendHeld = port->transmitHold == 1;
  if (port->receiveBlocked && sendHeld) return 4;
  if (sendHeld) return 2;
  if (port->receiveBlocked) return 3;
  return 1;
}

void ConfigureSoftwareFlow(ComPort* port, bool enable, uint16_t highMark, uint16_t lowMark, uint16_t flowOptions) {
  AsyncStatus = StatusOk;
  if (!enable) {
    port->softFlowOptions = 0;
    return;
  }
  if ((flowOptions & SoftFlowSendXoff) && !MarksValid(port, highMark, lowMark)) {
    ReportPortError(port, StatusBadSize + ReportedBias);
    return;
  }
  port->softFlowOptions = static_cast<uint8_t>(flowOptions);
  port->softHighMark = highMark;
  port->softLowMark = lowMark;
  port->remoteStopped = 0;
  port->localStopped = 0;
}

uint8_t SoftwareFlowCondition(ComPort* port) {
  if (port->softFlowOptions == 0) return 0;
  if (port->localStopped && port->remoteStopped) return 4;
  if (port->localStopped) return 3;
  if (port->remoteStopped) return 2;
  return 1;
}

void SetFlowChars(ComPort* port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  if (resume && port->remoteStopped) {
    port->remoteStopped = 0;
    if (port->outputCount > 0) KickTransmitter(port);
  }
  // Equal characters could not tell stop from go.
  if (xonChar != xoffChar) {
    port->xonChar = xonChar;
    port->xoffChar = xoffChar;
  }
}
