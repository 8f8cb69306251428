#pragma once
// The UARTs of the emulated PC: register models of the 8250B, 16450, 16550
// and 16550A, each at a base address with its IRQ line, each with a line
// (uart_line.h) behind it.
//
// The models move with the machine's clock. At every platform call they
// service their lines: a received byte is taken when RBR or the receive FIFO
// has room, the byte in THR (or at the head of the transmit FIFO) is handed
// over when the line takes it, the modem inputs are read. On a paced line a
// character takes its frame's time at the programmed rate; on an unpaced one
// bytes move as fast as both ends take them.

#include <cstdint>

#include "platform/pc/uart_line.h"

namespace platform {

enum class UartChip : uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };

struct UartWiring {
  uint16_t base = 0x3F8;
  uint8_t irq = 4;
  UartChip chip = UartChip::Uart16550A;
  uint32_t baud = 38400;     // the rate the UART holds at start
  UartLine* line = nullptr;  // not owned; nullptr: nothing wired (no far end)
};

// Maps the model's 8 ports at wiring.base and drives IRQ wiring.irq. The
// state at install is what a BBS leaves: FIFO off, 8N1 at wiring.baud, DTR
// and RTS up, OUT2 and every interrupt enable off. A UART already at that
// base is replaced.
void InstallUart(const UartWiring& wiring);
// Unmaps them all and lowers their IRQ lines.
void RemoveUarts();
// Disconnects a line going away from every UART wired to it: those UARTs
// then have no far end.
void DetachUartLine(UartLine* line);

// The standard address and IRQ of COM n (1 to 8), with a 16550A and no line:
// COM1 3F8h/4, COM2 2F8h/3, COM3 3E8h/4, COM4 2E8h/3, COM5 to COM8 4220h,
// 4228h, 5220h, 5228h on IRQ 3. Base 0 for any other n.
UartWiring StandardUartWiring(unsigned comNumber);

// The program is done with count characters it read from the UART at base:
// taken from its receive buffer, discarded with it, or never stored (a flow
// character, a full buffer). The serial layer says so, since the buffer is
// out of the UART's sight. It is news (the program is working through what
// came, and does not idle while it does), and the UART's line learns it
// (UartLine::Taken).
void NoteReceivedTaken(uint16_t base, unsigned count);

// Every installed UART catches up with the clock (ServiceDevices runs it).
void ServiceUarts();
// The earliest machine time (Machine::NowUs) after now at which a UART or
// its line has something new on its own: a character's frame ends, the
// FIFO's character time-out runs out, the line's next scripted event. ~0
// when none is due. An idle wait ends there.
uint64_t NextUartEventUs();

// A UART still holds characters for its line (in THR, the transmit FIFO or
// the shift register), as at the end of a program: the hardware goes on
// sending them.
bool UartsSending();

// Where an interrupt of the UART at base arrives: the IRQ line it drives and
// the vector the 8259 pair delivers that IRQ at. False when no UART is at base.
bool UartInterruptRoute(uint16_t base, uint8_t& irq, uint8_t& vector);

// A UART's outputs and frame as its line sees them, for tests and the line
// layer (false when no UART is at base).
bool UartLineState(uint16_t base, LineControl& control, LineFormat& format);

}  // namespace platform
