#include "platform/pc/uart_model.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/machine.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_registers.h"
#include "platform/ports.h"
#include "platform/waiting.h"

namespace platform {

namespace {

using namespace uart;

constexpr uint64_t Never = ~0ull;
constexpr unsigned FifoDepth = 16;
constexpr uint8_t ReceiveErrorBits = LsrParityError | LsrFramingError | LsrBreak;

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

struct ReceivedChar {
  uint8_t value;
  uint8_t errors;  // PE, FE, BI of this character
};

struct HeldChar {
  uint8_t value;
  uint64_t readyNs;  // when it was written, or Never: when the line takes it
};

class UartModel;
std::vector<std::unique_ptr<UartModel>> Uarts;
uint64_t NowNs = 0;  // the machine's clock at the last service

// UARTs sharing an IRQ drive it together: it is up while any of them holds
// it up.
unsigned RaisedOn[256] = {};
inline void DriveIrq(uint8_t irq, bool raise) {
  if (raise ? RaisedOn[irq]++ == 0 : --RaisedOn[irq] == 0) SetIrqLine(irq, raise);
}

class UartModel : public PortDevice {
 public:
  explicit UartModel(const UartWiring& wiring)
      : base_(wiring.base),
        irq_(wiring.irq),
        chip_(wiring.chip),
        line_(wiring.line) {
    // What a BBS leaves: 8N1 at its rate, FIFO off, DTR and RTS up.
    uint32_t baud = wiring.baud != 0 ? wiring.baud : 38400;
    uint32_t divisor = DivisorClockHz / std::min<uint32_t>(baud, DivisorClockHz);
    dll_ = static_cast<uint8_t>(divisor);
    dlm_ = static_cast<uint8_t>(divisor >> 8);
    lcr_ = 0x03;
    mcr_ = McrDtr | McrRts;
    FrameChanged();
    if (line_ != nullptr) inputs_ = LineInputBits(line_->Inputs());
    SendControl();
    Update();
    servicesItself = true;
  }

  uint16_t Base() const { return base_; }
  uint8_t Irq() const { return irq_; }
  bool IrqOut() const { return irqOut_; }
  UartLine* Line() const { return line_; }
  void Detach() {
    line_ = nullptr;
  }
  void Lower() {
    if (!irqOut_) return;
    irqOut_ = false;
    DriveIrq(irq_, false);
  }
  const LineControl& SentControl() const { return control_; }
  const LineFormat& SentFormat() const { return format_; }

  uint8_t In(uint16_t port) override {
    CatchUp();
    uint16_t reg = static_cast<uint16_t>(port - base_);
    bool consumed = false;
    uint8_t value = Read(reg, consumed);
    if (consumed) Update();
    // A poll that finds the same value and takes nothing is a waiting loop.
    bool quiet = !consumed && value == lastRead_[reg];
    lastRead_[reg] = value;
    if (!quiet)
      ReportNews();
    else if (ReportNothing())
      return In(port);  // after a sleep the register is read as it stands then
    return value;
  }

  void Out(uint16_t port, uint8_t value) override {
    CatchUp();
    if (Write(static_cast<uint16_t>(port - base_), value)) Update();
    ReportNews();
  }

  // Before an access: the clock's present, and an interrupt that brings is
  // taken before the access, as between two instructions.
  void CatchUp() {
    ServiceIfDue(machine_.NowUs());
    DeliverInterrupts();
  }

  // A run of accesses within one moment of the clock finds nothing new that
  // depends on time, so the model goes back to its line only for room made
  // in the receiver since its last service or news from a line; what a line
  // gains as the clock moves is found at the next moment.
  // The clock as it stood at this model's last service is the clock every
  // model last saw (it only moves on), so NowNs is set afresh only when it
  // has moved.
  void ServiceIfDue(uint64_t nowUs) {
    // An unpaced line is not asked while a handler runs (PumpReceive).
    const bool askLine = rxRecheck_ && (!InInterruptHandler() || pacedAtService_);
    if (nowUs != servicedUs_ || askLine || LineNewsCount() != newsSeen_) {
      servicedUs_ = nowUs;
      NowNs = nowUs * 1000;
      Service();
    }
  }

  // Catches up with the clock: frames that ended, bytes the line has for
  // the receiver, the modem inputs, the character time-out. Out of line, so
  // that the test before it stays small at every access.
  [[gnu::noinline]] void Service() {
    const bool news = LineNewsCount() != newsSeen_;
    pacedAtService_ = Paced();
    newsSeen_ = LineNewsCount();
    if (!tx_.Empty() || loopInFlight_) PumpTransmit();
    if (RxRoom()) {
      PumpReceive();
    } else {
      rxContinuous_ = false;
      rxRecheck_ = false;
    }
    // The modem inputs are sampled whenever the clock has moved or the line
    // has news, so IIR and MSR show them as they are at the read.
    if (NowNs != inputsSampledNs_ || news) SampleInputs();
    if (fifoOn_ && !rx_.Empty() && TimeoutDueNs() <= NowNs) timeoutPending_ = true;
    Update();
  }

  // Characters in THR, the transmit FIFO or the shift register on their way
  // to a line (not held by a line that takes nothing now).
  bool Sending() const {
    if (line_ == nullptr || Loopback()) return false;
    return (!tx_.Empty() && tx_.Front().readyNs != Never) || tsrFreeNs_ > NowNs;
  }

  uint64_t NextEventNs() const {
    uint64_t next = Never;
    auto consider = [&](uint64_t at) {
      if (at > NowNs) next = std::min(next, at);
    };
    consider(tsrFreeNs_);
    if (rxContinuous_ && RxRoom()) consider(rxNextNs_);
    consider(TimeoutDueNs());
    if (line_ != nullptr) {
      uint64_t us = line_->NextEventUs();
      consider(us >= Never / 1000 ? Never : us * 1000);
    }
    return next;
  }

 private:
  bool Dlab() const { return lcr_ & LcrDlab; }
  bool Loopback() const { return mcr_ & McrLoopback; }
  // Asked at every frame: a line may stop pacing (one whose caller has gone).
  bool Paced() const { return line_ != nullptr && line_->Paced(); }
  bool HasScratch() const { return chip_ != UartChip::Uart8250B; }
  bool HasFifo() const { return chip_ == UartChip::Uart16550 || chip_ == UartChip::Uart16550A; }
  unsigned Depth() const { return fifoOn_ ? FifoDepth : 1; }
  bool RxRoom() const { return rx_.count < Depth(); }
  bool TransmitterEmpty() const { return tx_.Empty() && !loopInFlight_ && tsrFreeNs_ <= NowNs; }
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }

  static uint8_t LineInputBits(const LineInputs& in) {
    return static_cast<uint8_t>((in.cts ? MsrCts : 0) | (in.dsr ? MsrDsr : 0) | (in.ri ? MsrRi : 0) |
                                (in.dcd ? MsrDcd : 0));
  }

  // In loopback the outputs feed the inputs: CTS from RTS, DSR from DTR, RI
  // from OUT1, DCD from OUT2.
  uint8_t LoopbackInputBits() const {
    return static_cast<uint8_t>(((mcr_ & McrRts) ? MsrCts : 0) | ((mcr_ & McrDtr) ? MsrDsr : 0) |
                                ((mcr_ & McrOut1) ? MsrRi : 0) | ((mcr_ & McrOut2) ? MsrDcd : 0));
  }

  void SampleInputs() {
    inputsSampledNs_ = NowNs;
    if (line_ != nullptr && !Loopback()) SetInputs(LineInputBits(line_->Inputs()));
  }

  void SetInputs(uint8_t bits) {
    uint8_t changed = bits ^ inputs_;
    if (changed & MsrCts) msrDeltas_ |= MsrDeltaCts;
    if (changed & MsrDsr) msrDeltas_ |= MsrDeltaDsr;
    if (changed & MsrDcd) msrDeltas_ |= MsrDeltaDcd;
    if ((inputs_ & MsrRi) && !(bits & MsrRi)) msrDeltas_ |= MsrTrailingRi;  // the trailing edge only
    inputs_ = bits;
  }

  uint8_t LineStatus() const {
    uint8_t lsr = lsrErrors_;
    if (!rx_.Empty()) lsr |= LsrDataReady;
    if (tx_.Empty()) lsr |= LsrThrEmpty;
    if (TransmitterEmpty()) lsr |= LsrTransmitterEmpty;
    if (fifoOn_ && fifoErrorFlag_) lsr |= LsrFifoError;
    return lsr;
  }

  uint8_t Read(uint16_t reg, bool& consumed) {
    switch (reg) {
      case Rbr:
        if (Dlab()) return dll_;
        return ReadReceiver(consumed);
      case Ier:
        if (Dlab()) return dlm_;
        return ier_;
      case Iir: {
        uint8_t iir = iir_;
        // Only the cause reported is acknowledged by the read.
        if ((iir & (IirNoInterrupt | 0x0E)) == IirThrEmpty) {
          threPending_ = false;
          consumed = true;
        }
        return iir;
      }
      case Lcr:
        return lcr_;
      case Mcr:
        return mcr_;
      case Lsr: {
        uint8_t lsr = LineStatus();
        consumed = (lsr & LsrErrorBits) != 0;
        lsrErrors_ = 0;
        fifoErrorFlag_ = errorChars_ != 0;
        return lsr;
      }
      case Msr: {
        uint8_t msr = static_cast<uint8_t>(inputs_ | msrDeltas_);
        consumed = msrDeltas_ != 0;
        msrDeltas_ = 0;
        return msr;
      }
      default:
        // The 8250B has no scratch register: nothing drives the bus there.
        return HasScratch() ? scr_ : 0xFF;
    }
  }

  uint8_t ReadReceiver(bool& consumed) {
    if (rx_.Empty()) return rbrLast_;
    consumed = true;
    ReceivedChar c = rx_.Pop();
    rxRecheck_ = true;
    rbrLast_ = c.value;
    if (c.errors != 0 && fifoOn_) --errorChars_;
    // The errors of the character now at the top show in LSR.
    if (!rx_.Empty()) lsrErrors_ |= rx_.Front().errors;
    lastReadNs_ = NowNs;
    timeoutPending_ = false;
    return c.value;
  }

  // Answers whether the write can have changed an interrupt cause or the
  // line (the divisor, SCR and the read-only registers cannot, nor IER
  // written with what it holds).
  bool Write(uint16_t reg, uint8_t value) {
    switch (reg) {
      case Thr:
        if (Dlab()) {
          dll_ = value;
          FrameChanged();
          return false;
        }
        WriteTransmitter(value);
        return true;
      case Ier:
        if (Dlab()) {
          dlm_ = value;
          FrameChanged();
          return false;
        }
        if ((value & 0x0F) == ier_) return false;
        // Enabling the THR-empty interrupt with THR already empty raises it,
        // even when an IIR read had acknowledged it before (observed on
        // existing hardware, relied on by drivers that toggle IER).
        if (!(ier_ & IerThrEmpty) && (value & IerThrEmpty) && tx_.Empty()) threPending_ = true;
        ier_ = value & 0x0F;
        return true;
      case Fcr:
        if (HasFifo()) WriteFifoControl(value);
        return true;
      case Lcr: {
        bool breakWas = lcr_ & LcrBreak;
        lcr_ = value;
        // In loopback a break reaches the receiver: one 00h with BI.
        if (!breakWas && (lcr_ & LcrBreak) && Loopback()) Receive(0x00, LsrBreak, NowNs);
        FrameChanged();
        SendControl();
        return true;
      }
      case Mcr: {
        bool wasLoopback = Loopback();
        mcr_ = value & 0x1F;
        if (Loopback())
          SetInputs(LoopbackInputBits());
        else if (wasLoopback)
          SetInputs(line_ != nullptr ? LineInputBits(line_->Inputs()) : 0);
        if (wasLoopback != Loopback()) rxRecheck_ = true;
        SendControl();
        return true;
      }
      case Lsr:
      case Msr:
        return false;  // read-only here
      default:
        if (HasScratch()) scr_ = value;
        return false;
    }
  }

  void WriteTransmitter(uint8_t value) {
    threPending_ = false;
    if (tx_.count < Depth())
      tx_.Push({value, NowNs});
    else if (!fifoOn_)
      tx_.Back() = {value, NowNs};  // THR is overwritten
    // else: a 17th byte for a full FIFO is dropped
    PumpTransmit();
  }

  void WriteFifoControl(uint8_t value) {
    bool enable = value & FcrEnable;
    if (enable != fifoOn_) {
      // Entering or leaving FIFO mode empties both FIFOs.
      ClearReceiver();
      ClearTransmitter();
      fifoOn_ = enable;
      fifoBits_ = !fifoOn_ ? 0 : (chip_ == UartChip::Uart16550A ? 0xC0 : 0x80);
    }
    if (!enable) return;  // the other bits are taken only with the enable bit
    if (value & FcrClearReceive) ClearReceiver();
    if (value & FcrClearTransmit) ClearTransmitter();
    static constexpr unsigned Levels[] = {1, 4, 8, 14};
    trigger_ = Levels[value >> 6];
  }

  void ClearReceiver() {
    rx_.Clear();
    rxRecheck_ = true;
    errorChars_ = 0;
    fifoErrorFlag_ = false;
    timeoutPending_ = false;
  }

  // The shift register keeps the character it is sending.
  void ClearTransmitter() {
    tx_.Clear();
    threPending_ = true;
  }

  // A character completes in the receiver at atNs.
  void Receive(uint8_t value, uint8_t errors, uint64_t atNs) {
    errors &= ReceiveErrorBits;
    if (!RxRoom()) {
      // Only the loopback path gets here: a line is never read without room.
      lsrErrors_ |= LsrOverrun;
      if (!fifoOn_) rx_.Back() = {value, errors};  // RBR is overwritten
      return;
    }
    bool top = rx_.Empty();
    rx_.Push({value, errors});
    if (top) lsrErrors_ |= errors;
    if (errors != 0 && fifoOn_) {
      ++errorChars_;
      fifoErrorFlag_ = true;
    }
    lastRxNs_ = atNs;
    timeoutPending_ = false;
  }

  void PumpTransmit() {
    bool paced = Paced();
    for (;;) {
      if (loopInFlight_ && tsrFreeNs_ <= NowNs) {
        loopInFlight_ = false;
        Receive(loopValue_, 0, tsrFreeNs_);
      }
      if (tx_.Empty()) return;
      HeldChar& next = tx_.Front();
      uint64_t start = std::max(tsrFreeNs_, next.readyNs == Never ? NowNs : next.readyNs);
      if (start > NowNs || loopInFlight_) return;  // the shift register is still sending
      if (Loopback()) {
        if (paced) {
          loopInFlight_ = true;
          loopValue_ = next.value;
        } else {
          Receive(next.value, 0, NowNs);
        }
      } else if (line_ != nullptr && !line_->Transmit(next.value)) {
        next.readyNs = Never;  // held until the line takes it
        return;
      }
      tsrFreeNs_ = paced ? start + charNs_ : start;
      tx_.Pop();
      if (tx_.Empty()) threPending_ = true;
    }
  }

  void PumpReceive() {
    if (line_ == nullptr || Loopback()) {
      rxRecheck_ = false;
      return;
    }
    const bool paced = pacedAtService_;  // asked by Service just now
    // An unpaced line is faster than any handler; the handler sees what had
    // arrived when it was called, and the rest follows after it.
    if (!paced && InInterruptHandler()) return;
    rxRecheck_ = false;
    for (;;) {
      if (!RxRoom()) {
        rxContinuous_ = false;
        return;
      }
      uint64_t at = rxContinuous_ ? rxNextNs_ : NowNs;
      if (at > NowNs) return;  // the next frame is still arriving
      LineByte byte;
      if (!line_->Receive(byte)) {
        rxContinuous_ = false;
        return;
      }
      if (byte.errors & LsrOverrun) lsrErrors_ |= LsrOverrun;
      Receive(byte.value, byte.errors, at);
      rxNextNs_ = at + charNs_;
      rxContinuous_ = paced;
    }
  }

  // Four character times after the last character received or read, with
  // characters waiting in the FIFO.
  uint64_t TimeoutDueNs() const {
    if (!fifoOn_ || rx_.Empty() || timeoutPending_) return Never;
    return std::max(lastRxNs_, lastReadNs_) + 4 * charNs_;
  }

  void FrameChanged() {
    uint32_t divisor = Divisor() != 0 ? Divisor() : 65536;  // a zero divisor counts the full 16 bits
    unsigned dataBits = 5 + (lcr_ & LcrWordLengthMask);
    unsigned halfBits = 2 * (1 + dataBits + ((lcr_ & LcrParityEnable) ? 1 : 0));
    halfBits += (lcr_ & LcrTwoStopBits) ? (dataBits == 5 ? 3 : 4) : 2;
    charNs_ = static_cast<uint64_t>(halfBits) * divisor * 1000000000ull / (2ull * DivisorClockHz);

    LineFormat format;
    format.divisor = Divisor();
    format.dataBits = static_cast<uint8_t>(dataBits);
    format.stopBits = (lcr_ & LcrTwoStopBits) ? 2 : 1;
    if (lcr_ & LcrParityEnable) {
      bool even = lcr_ & LcrEvenParity;
      format.parity = (lcr_ & LcrStickParity) ? (even ? 4 : 3) : (even ? 2 : 1);
    }
    if (format != format_ || !formatSent_) {
      format_ = format;
      formatSent_ = true;
      if (line_ != nullptr) line_->Format(format_);
    }
  }

  // In loopback the output pins rest inactive and SOUT marks.
  void SendControl() {
    LineControl control;
    if (!Loopback()) {
      control.dtr = mcr_ & McrDtr;
      control.rts = mcr_ & McrRts;
      control.out1 = mcr_ & McrOut1;
      control.out2 = mcr_ & McrOut2;
      control.breakOn = lcr_ & LcrBreak;
    }
    bool same = controlSent_ && control.dtr == control_.dtr && control.rts == control_.rts &&
                control.out1 == control_.out1 && control.out2 == control_.out2 && control.breakOn == control_.breakOn;
    if (same) return;
    control_ = control;
    controlSent_ = true;
    if (line_ != nullptr) line_->Control(control_);
  }

 public:
  // The one place that decides IIR and the interrupt line, after every
  // register access and every service.
  void Update() {
    uint8_t cause = IirNoInterrupt;
    if ((ier_ & IerLineStatus) && lsrErrors_ != 0)
      cause = IirLineStatus;
    else if ((ier_ & IerReceivedData) && (fifoOn_ ? rx_.count >= trigger_ : !rx_.Empty()))
      cause = IirReceivedData;
    else if ((ier_ & IerReceivedData) && timeoutPending_)
      cause = IirCharacterTimeout;
    else if ((ier_ & IerThrEmpty) && threPending_)
      cause = IirThrEmpty;
    else if ((ier_ & IerModemStatus) && msrDeltas_ != 0)
      cause = IirModemStatus;
    iir_ = cause | fifoBits_;
    // OUT2 gates INTR onto the bus, in loopback too.
    bool out = cause != IirNoInterrupt && (mcr_ & McrOut2);
    if (out != irqOut_) {
      irqOut_ = out;
      DriveIrq(irq_, out);
    }
  }

 private:
  // The machine whose clock the model follows: UARTs are wired after the
  // machine is installed and removed before another one is.
  Machine& machine_ = CurrentMachine();
  uint16_t base_;
  uint8_t irq_;
  UartChip chip_;
  UartLine* line_;
  uint64_t inputsSampledNs_ = Never;
  uint64_t servicedUs_ = Never;  // the clock at this model's last service
  uint64_t newsSeen_ = 0;        // LineNewsCount then
  bool pacedAtService_ = false;  // the line's pacing then
  bool rxRecheck_ = true;        // the receiver has room the line was not asked to fill

  uint8_t dll_ = 0, dlm_ = 0;
  uint8_t ier_ = 0;
  uint8_t iir_ = IirNoInterrupt;
  uint8_t lcr_ = 0, mcr_ = 0, scr_ = 0;
  uint8_t lsrErrors_ = 0;   // OE, PE, FE, BI until LSR is read
  uint8_t inputs_ = 0;      // MSR's high nibble
  uint8_t msrDeltas_ = 0;   // MSR's low nibble until MSR is read
  bool fifoOn_ = false;
  uint8_t fifoBits_ = 0;  // IIR's top bits: 11 on a 16550A with the FIFO on, 10 on the 16550
  unsigned trigger_ = 1;
  bool threPending_ = false;
  bool timeoutPending_ = false;
  bool fifoErrorFlag_ = false;  // LSR bit 7
  unsigned errorChars_ = 0;     // characters with errors in the receive FIFO
  bool irqOut_ = false;

  Ring<ReceivedChar> rx_;
  uint8_t rbrLast_ = 0;
  Ring<HeldChar> tx_;
  uint64_t tsrFreeNs_ = 0;  // the end of the frame in the shift register
  bool loopInFlight_ = false;
  uint8_t loopValue_ = 0;

  uint64_t charNs_ = 0;
  uint64_t rxNextNs_ = 0;      // the earliest end of the next frame received
  bool rxContinuous_ = false;  // frames follow each other without a gap
  uint64_t lastRxNs_ = 0, lastReadNs_ = 0;

  LineControl control_;
  bool controlSent_ = false;
  LineFormat format_;
  bool formatSent_ = false;
  uint8_t lastRead_[RegisterCount] = {};
};


void Remove(std::vector<std::unique_ptr<UartModel>>::iterator it) {
  std::unique_ptr<UartModel> gone = std::move(*it);
  Uarts.erase(it);
  UnmapPorts(gone->Base(), RegisterCount);
  gone->Lower();
}

}  // namespace

void InstallUart(const UartWiring& wiring) {
  auto it = std::find_if(Uarts.begin(), Uarts.end(), [&](const auto& u) { return u->Base() == wiring.base; });
  if (it != Uarts.end()) Remove(it);
  if (wiring.line != nullptr) NowNs = CurrentMachine().NowUs() * 1000;
  Uarts.push_back(std::make_unique<UartModel>(wiring));
  MapPorts(wiring.base, RegisterCount, Uarts.back().get());
}

void RemoveUarts() {
  while (!Uarts.empty()) Remove(Uarts.end() - 1);
}

void DetachUartLine(UartLine* line) {
  for (const auto& u : Uarts)
    if (u->Line() == line) u->Detach();
}

UartWiring StandardUartWiring(unsigned comNumber) {
  struct Standard {
    uint16_t base;
    uint8_t irq;
  };
  static constexpr Standard Ports[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
                                       {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}};
  UartWiring wiring;
  if (comNumber < 1 || comNumber > 8) {
    wiring.base = 0;
    wiring.irq = 0;
    return wiring;
  }
  wiring.base = Ports[comNumber - 1].base;
  wiring.irq = Ports[comNumber - 1].irq;
  return wiring;
}

void ServiceUarts() {
  if (Uarts.empty()) return;
  const uint64_t nowUs = CurrentMachine().NowUs();
  for (const auto& u : Uarts) u->ServiceIfDue(nowUs);
}

uint64_t NextUartEventUs() {
  uint64_t next = Never;
  for (const auto& u : Uarts) next = std::min(next, u->NextEventNs());
  return next == Never ? Never : (next + 999) / 1000;
}

bool UartsSending() {
  for (const auto& u : Uarts)
    if (u->Sending()) return true;
  return false;
}

bool UartLineState(uint16_t base, LineControl& control, LineFormat& format) {
  for (const auto& u : Uarts)
    if (u->Base() == base) {
      control = u->SentControl();
      format = u->SentFormat();
      return true;
    }
  return false;
}

}  // namespace platform
