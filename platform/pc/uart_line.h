#pragma once
// The line side of an emulated UART: what carries its bytes and modem lines
// to the far end. The model never sees a file descriptor; a line never sees a
// register. A host channel (socket, descriptor, pty, tty, stdio), the telnet
// layer over one, and the simulated machine's scripted caller are lines.
//
// A line loses nothing: the model asks for a received byte only when its
// RBR or FIFO has room for it, and keeps THR full while the line will not
// take the byte it offers.
//
// The model calls Receive, Transmit and Inputs at platform calls, so often:
// each should answer from state the line already holds, without a system
// call per byte.

#include <cstdint>

namespace platform {

// The UART's outputs as they reach the line (from MCR and LCR).
struct LineControl {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  bool breakOn = false;  // LCR bit 6: the line is held spacing
};

// The far end's modem lines, as MSR shows them (before loopback).
struct LineInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const LineInputs&) const = default;
};

// The frame the UART is programmed for (LCR and the divisor latch).
struct LineFormat {
  uint16_t divisor = 3;  // 115200 / divisor baud; 0 as programmed
  uint8_t dataBits = 8;  // 5 to 8
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 1;  // 1 or 2
  bool operator==(const LineFormat&) const = default;
};

// A received character and what the receiver found wrong with it, in LSR's
// bit positions (uart::LsrParityError, LsrFramingError, LsrBreak; a break is
// a 00h character with LsrBreak). uart::LsrOverrun says that characters
// were lost before this one; it shows in LSR at once.
struct LineByte {
  uint8_t value = 0;
  uint8_t errors = 0;
};

// A line that gains something while the machine's clock stands still
// reports it (ReportLineNews, platform/waiting.h).

class UartLine {
 public:
  virtual ~UartLine() = default;

  // The far end's next character, when one is there now.
  virtual bool Receive(LineByte& byte) = 0;
  // Offers the character entering the transmit shift register (its frame
  // starts now); false when the line cannot take it now: it stays in THR or
  // at the head of the FIFO and is offered again later.
  virtual bool Transmit(uint8_t byte) = 0;

  virtual LineInputs Inputs() = 0;
  // Called when MCR or the break bit changes.
  virtual void Control(const LineControl& control) = 0;
  // Called when LCR or the divisor latch changes.
  virtual void Format(const LineFormat& format) = 0;

  // A paced line moves characters at the programmed rate, as a modem does;
  // an unpaced one (a socket, a pipe) as fast as both ends take them. The
  // model asks at every frame: a line whose far end has gone may stop
  // pacing, so that what is left falls away at once.
  virtual bool Paced() const = 0;

  // The program took count more of the characters this line delivered out
  // of its own receive buffer, or let them go (see NoteReceivedTaken). A
  // line that must not outrun the program counts them; others need not.
  virtual void Taken(unsigned) {}

  // The earliest time (Machine::NowMs) at which the line has something new
  // without being asked: a scripted byte or modem-line change. ~0 when it
  // changes only when asked (a host channel wakes the host's wait instead).
  virtual uint64_t NextEventMs() { return ~0ull; }
  // The same in microseconds (Machine::NowUs), for lines that know it finer.
  virtual uint64_t NextEventUs() {
    uint64_t ms = NextEventMs();
    return ms >= ~0ull / 1000 ? ~0ull : ms * 1000;
  }
};

}  // namespace platform
