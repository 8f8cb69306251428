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
//
// The functions first; then the model of one UART (UartModel): its
// registers, their read and write handlers, Update, and apart from them its
// timing and the service of its line (the same order in uart_model.cpp).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_line.h"
#include "platform/pc/uart_registers.h"
#include "platform/waiting.h"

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

// The standard address and IRQ of COM n (1 to ComPortCount,
// StandardComAddresses), with a 16550A and no line. Base 0 for any other n.
UartWiring StandardUartWiring(unsigned comNumber);

// The program is done with count characters it read from the UART at base:
// taken from its receive buffer, discarded with it, or never stored (a flow
// character, a full buffer). The serial layer says so, since the buffer is
// out of the UART's sight. It is news (the program is working through what
// came, and does not idle while it does), and the UART's line learns it
// (UartLine::Taken).
void NoteReceivedTaken(uint16_t base, unsigned count);

// Every installed UART catches up with the clock (ServiceDevices runs it;
// inline, below the class).
inline void ServiceUarts();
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

namespace uart_model_state {
// Shared by every model, for the inline test below: the machine's clock at
// the last service (it only moves on).
extern uint64_t NowNs;
}  // namespace uart_model_state

// One UART at its 8 ports. Every access brings it up to date with the clock
// first (ServiceBeforeAccess, ports.h: every UART is served, which leaves the
// next accesses up to date, and an interrupt that brings is taken before the
// access, as between two instructions), and every access that can change an
// interrupt cause ends in Update, the one place that decides IIR and the IRQ
// line.
class UartModel final {
 public:
  // The state at install (InstallUart).
  explicit UartModel(const UartWiring& wiring);
  ~UartModel();

  uint16_t Base() const { return base_; }
  uint8_t Irq() const { return irq_; }
  UartLine* Line() const { return line_; }
  // The line is going away: the UART has no far end from now on.
  void Detach() { line_ = nullptr; }
  // Lowers the IRQ line as the UART is removed.
  void Lower();
  const LineControl& SentControl() const { return control_; }
  const LineFormat& SentFormat() const { return format_; }

  // Maps and unmaps the model's registers on the port bus (base to base + 7).
  void MapRegisters();
  void UnmapRegisters();

  // Timing and the line.
  //
  // A run of accesses within one moment of the clock finds nothing new that
  // depends on time, so the model goes back to its line only for room made
  // in the receiver since its last service or news from a line; what a line
  // gains as the clock moves is found at the next moment.
  // The clock as it stood at this model's last service is the clock every
  // model last saw (it only moves on), so NowNs is set afresh only when it
  // has moved.
  bool ServiceDue(uint64_t nowUs) const {
    // An unpaced line is not asked while a handler runs (PumpReceive). The
    // cheapest tests first: most accesses find the clock and the news as
    // they were.
    return nowUs != servicedUs_ || LineNewsCount() != newsSeen_ ||
           (rxRecheck_ && (!InInterruptHandler() || pacedAtService_));
  }
  void ServiceIfDue(uint64_t nowUs) {
    if (ServiceDue(nowUs)) {
      servicedUs_ = nowUs;
      uart_model_state::NowNs = nowUs * 1000;
      Service();
    }
  }
  // Characters in THR, the transmit FIFO or the shift register on their way
  // to a line (not held by a line that takes nothing now).
  bool Sending() const;
  // The earliest machine time in ns after now at which the model or its line
  // has something new on its own; Never when nothing is due.
  uint64_t NextEventNs() const;

  static constexpr uint64_t Never = ~0ull;

 private:
  static constexpr unsigned FifoDepth = 16;

  struct ReceivedChar {
    uint8_t value;
    uint8_t errors;  // PE, FE, BI of this character
  };
  struct HeldChar {
    uint8_t value;
    uint64_t readyNs;  // when it was written, or Never: when the line takes it
  };
  // A ring of at most 16 entries; the FIFOs, and RBR or THR alone (a depth of
  // one) while the FIFOs are off.
  template <class T>
  struct Ring {
    T items[FifoDepth];
    unsigned head = 0;
    unsigned count = 0;

    bool Empty() const { return count == 0; }
    T& Front() { return items[head]; }
    const T& Front() const { return items[head]; }
    T& Back() { return items[(head + count - 1) % FifoDepth]; }
    void Push(const T& item) { items[(head + count++) % FifoDepth] = item; }
    T Pop() {
      T item = items[head];
      head = (head + 1) % FifoDepth;
      --count;
      return item;
    }
    void Clear() { head = count = 0; }
  };

  // ---- What the UART is and where it is wired.

  uint16_t base_;
  uint8_t irq_;
  UartChip chip_;
  UartLine* line_;

  bool HasScratch() const { return chip_ != UartChip::Uart8250B; }
  bool HasFifo() const { return chip_ == UartChip::Uart16550 || chip_ == UartChip::Uart16550A; }

  // ---- The registers and their fields.

  uint8_t dll_ = 0, dlm_ = 0;
  uint8_t ier_ = 0;
  uint8_t iir_ = uart::IirNoInterrupt;
  uint8_t lcr_ = 0, mcr_ = 0, scr_ = 0;
  uint8_t lsrErrors_ = 0;  // OE, PE, FE, BI until LSR is read
  uint8_t inputs_ = 0;     // MSR's high nibble
  uint8_t msrDeltas_ = 0;  // MSR's low nibble until MSR is read
  bool fifoOn_ = false;
  uint8_t fifoBits_ = 0;  // IIR's top bits: 11 on a 16550A with the FIFO on, 10 on the 16550
  // With the FIFOs on, their depth and the trigger level; RBR and THR alone
  // hold one character, which raises the interrupt.
  unsigned depth_ = 1;
  unsigned rxLevel_ = 1;
  bool threPending_ = false;
  bool timeoutPending_ = false;
  bool fifoErrorFlag_ = false;  // LSR bit 7
  unsigned errorChars_ = 0;     // characters with errors in the receive FIFO
  bool irqOut_ = false;

  Ring<ReceivedChar> rx_;  // RBR, or the receive FIFO
  uint8_t rbrLast_ = 0;    // what RBR reads when empty
  Ring<HeldChar> tx_;      // THR, or the transmit FIFO

  bool Dlab() const { return lcr_ & uart::LcrDlab; }
  bool Loopback() const { return mcr_ & uart::McrLoopback; }
  unsigned Depth() const { return depth_; }
  bool RxRoom() const { return rx_.count < depth_; }
  inline bool TransmitterEmpty() const;
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  inline uint8_t LineStatus() const;

  // ---- The read and write handlers.

  // A register read or write (reg 0 to 7), with its report for the idle
  // rule. Each register is a device of its own on the port bus
  // (RegisterPort), so that with reg known the access is only its handler.
  inline uint8_t In(uint16_t reg);
  inline void Out(uint16_t reg, uint8_t value);
  // The read after a sleep, out of line.
  [[gnu::noinline, gnu::cold]] uint8_t InAgain(uint16_t reg);

  template <uint16_t Reg>
  struct RegisterPort final : PortDevice {
    explicit RegisterPort(UartModel& model) : uart(model) {}
    UartModel& uart;
    uint8_t In(uint16_t) override;
    void Out(uint16_t, uint8_t value) override;
  };
  RegisterPort<0> port0_{*this};
  RegisterPort<1> port1_{*this};
  RegisterPort<2> port2_{*this};
  RegisterPort<3> port3_{*this};
  RegisterPort<4> port4_{*this};
  RegisterPort<5> port5_{*this};
  RegisterPort<6> port6_{*this};
  RegisterPort<7> port7_{*this};

  // Each read answers whether it took something (a byte, an error, a delta,
  // the THR-empty cause), which can change an interrupt cause.
  inline uint8_t Read(uint16_t reg, bool& consumed);
  inline uint8_t ReadReceiver(bool& consumed);
  // Answers whether the write can have changed an interrupt cause or the
  // line (the divisor, SCR and the read-only registers cannot, nor IER
  // written with what it holds).
  inline bool Write(uint16_t reg, uint8_t value);
  inline void WriteTransmitter(uint8_t value);
  inline void WriteFifoControl(uint8_t value);
  inline void ClearReceiver();
  // The shift register keeps the character it is sending.
  inline void ClearTransmitter();
  inline void SetInputs(uint8_t bits);
  // In loopback the outputs feed the inputs: CTS from RTS, DSR from DTR, RI
  // from OUT1, DCD from OUT2.
  inline uint8_t LoopbackInputBits() const;
  static inline uint8_t LineInputBits(const LineInputs& in);

  // ---- The one place that decides IIR and the interrupt line, after every
  // register access and every service (inline, in uart_model.cpp).
  inline void Update();
  inline void DriveIrqLine(bool out);

  // ---- Timing and the line service.

  // Catches up with the clock: frames that ended, bytes the line has for
  // the receiver, the modem inputs, the character time-out. Out of line, so
  // that the test before it stays small at every access.
  [[gnu::noinline]] void Service();
  inline void PumpTransmit();
  // The time of a frame that can follow the line's last one at lineNs (a
  // frame sent starts there, one received ends there), for a character there
  // at readyNs: lineNs when the character was there by then or at most the
  // machine's allowance after (lateAllowanceNs_); else readyNs.
  inline uint64_t LineTimeNs(uint64_t lineNs, uint64_t readyNs) const;
  inline void PumpReceive();
  // A character completes in the receiver at atNs: stored, or an overrun.
  inline void Receive(uint8_t value, uint8_t errors, uint64_t atNs);
  // The same with room known in the receiver.
  inline void Store(uint8_t value, uint8_t errors, uint64_t atNs);
  // Four character times after the last character received or read, with
  // characters waiting in the FIFO.
  inline uint64_t TimeoutDueNs() const;
  inline void SampleInputs();
  // Asked at every frame: a line may stop pacing (one whose caller has gone).
  bool Paced() const { return line_ != nullptr && line_->Paced(); }
  // The frame's time and format after a change to the divisor or LCR, told
  // to the line when it differs from what the line has.
  inline void FrameChanged();
  // The output pins, told to the line when they changed. In loopback they
  // rest inactive and SOUT marks.
  inline void SendControl();

  // When to ask the line again (ServiceIfDue).
  uint64_t servicedUs_ = Never;       // the clock at this model's last service
  uint64_t newsSeen_ = 0;             // LineNewsCount then
  bool pacedAtService_ = false;       // the line's pacing then
  bool rxRecheck_ = true;             // the receiver has room the line was not asked to fill
  uint64_t inputsSampledNs_ = Never;  // when the modem inputs were last read

  // The frames.
  // How late the machine may serve the UART and the line keep its time
  // (Machine::LateServiceAllowanceUs): a host woken late sends what it is
  // given then back to back in line time, until the line time is the clock's
  // (LineTimeNs).
  uint64_t lateAllowanceNs_ = 0;
  uint64_t charNs_ = 0;     // one character's frame at the programmed rate
  uint64_t tsrFreeNs_ = 0;  // the end of the frame in the shift register
  bool loopInFlight_ = false;  // a paced loopback character in the shift register
  uint8_t loopValue_ = 0;
  uint64_t rxNextNs_ = 0;      // the earliest end of the next frame received
  bool rxContinuous_ = false;  // frames follow each other without a gap
  uint64_t lastRxNs_ = 0, lastReadNs_ = 0;

  // What the line was last told.
  LineControl control_;
  bool controlSent_ = false;
  LineFormat format_;
  bool formatSent_ = false;

  // The value each register last read (In): a poll that finds the same value
  // and takes nothing is a waiting loop.
  uint8_t lastRead_[uart::RegisterCount] = {};
};

namespace uart_model_state {
// The installed UARTs in the order installed, for the inline service below:
// every platform call runs it.
extern std::vector<std::unique_ptr<UartModel>> Uarts;
}  // namespace uart_model_state

inline void ServiceUarts() {
  const auto& uarts = uart_model_state::Uarts;
  if (uarts.empty() || DevicesCaughtUp()) return;
  const uint64_t nowUs = MachineNowUs();
  // Cleared before the services, so that news one of them brings (a line's
  // answer) sets it again.
  machine_state::BeforeAccess &= static_cast<uint8_t>(~DevicesBehind);
  for (const auto& u : uarts) u->ServiceIfDue(nowUs);
}

}  // namespace platform
