#include "platform/pc/uart_model.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/pc/pic.h"

namespace platform {

using namespace uart;

namespace uart_model_state {
uint64_t NowNs = 0;
std::vector<std::unique_ptr<UartModel>> Uarts;
}  // namespace uart_model_state

namespace {

using uart_model_state::NowNs;
using uart_model_state::Uarts;

constexpr uint8_t ReceiveErrorBits = LsrParityError | LsrFramingError | LsrBreak;

// UARTs sharing an IRQ drive it together: it is up while any of them holds
// it up.
unsigned RaisedOn[256] = {};
[[gnu::always_inline]] inline void DriveIrq(uint8_t irq, bool raise) {
  if (raise ? RaisedOn[irq]++ == 0 : --RaisedOn[irq] == 0) SetIrqLine(irq, raise);
}

}  // namespace

UartModel::UartModel(const UartWiring& wiring)
    : base_(wiring.base), irq_(wiring.irq), chip_(wiring.chip), line_(wiring.line) {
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
  if (machine_state::Installed != nullptr) lateAllowanceNs_ = CurrentMachine().LateServiceAllowanceUs() * 1000;
}

UartModel::~UartModel() = default;

template <uint16_t Reg>
uint8_t UartModel::RegisterPort<Reg>::In(uint16_t) {
  return uart.In(Reg);
}

template <uint16_t Reg>
void UartModel::RegisterPort<Reg>::Out(uint16_t, uint8_t value) {
  uart.Out(Reg, value);
}

void UartModel::MapRegisters() {
  PortDevice* const registers[RegisterCount] = {&port0_, &port1_, &port2_, &port3_, &port4_, &port5_, &port6_, &port7_};
  for (uint16_t reg = 0; reg < RegisterCount && base_ + reg < PortCount; ++reg)
    MapPorts(static_cast<uint16_t>(base_ + reg), 1, registers[reg]);
}

void UartModel::UnmapRegisters() { UnmapPorts(base_, RegisterCount); }

void UartModel::Lower() {
  if (!irqOut_) return;
  irqOut_ = false;
  DriveIrq(irq_, false);
}

// ---- The registers.

inline bool UartModel::TransmitterEmpty() const { return tx_.Empty() && !loopInFlight_ && tsrFreeNs_ <= NowNs; }

inline uint8_t UartModel::LineStatus() const {
  uint8_t lsr = lsrErrors_;
  if (!rx_.Empty()) lsr |= LsrDataReady;
  if (tx_.Empty()) lsr |= LsrThrEmpty;
  if (TransmitterEmpty()) lsr |= LsrTransmitterEmpty;
  if (fifoOn_ && fifoErrorFlag_) lsr |= LsrFifoError;
  return lsr;
}

// ---- The read and write handlers.

[[gnu::always_inline]] inline uint8_t UartModel::In(uint16_t reg) {
  ServiceBeforeAccess();
  bool consumed = false;
  uint8_t value = Read(reg, consumed);
  if (consumed) Update();
  // A poll that finds the same value and takes nothing is a waiting loop.
  bool quiet = !consumed && value == lastRead_[reg];
  lastRead_[reg] = value;
  if (!quiet)
    ReportNews();
  else if (ReportNothing()) [[unlikely]]
    return InAgain(reg);  // after a sleep the register is read as it stands then
  return value;
}

uint8_t UartModel::InAgain(uint16_t reg) { return In(reg); }

[[gnu::always_inline]] inline void UartModel::Out(uint16_t reg, uint8_t value) {
  ServiceBeforeAccess();
  if (Write(reg, value)) Update();
  ReportNews();
}

inline uint8_t UartModel::Read(uint16_t reg, bool& consumed) {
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
      if ((iir & (IirNoInterrupt | IirCauseMask)) == IirThrEmpty) {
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

inline uint8_t UartModel::ReadReceiver(bool& consumed) {
  if (rx_.Empty()) return rbrLast_;
  consumed = true;
  ReceivedChar c = rx_.Pop();
  rxRecheck_ = true;
  // Room the line may fill now; an unpaced line's handler is left to finish
  // first (PumpReceive), and DeliverRequestedInterrupt looks again after it.
  if (!InInterruptHandler() || pacedAtService_) MarkDevicesBehind();
  rbrLast_ = c.value;
  if (c.errors != 0 && fifoOn_) --errorChars_;
  // The errors of the character now at the top show in LSR.
  if (!rx_.Empty()) lsrErrors_ |= rx_.Front().errors;
  lastReadNs_ = NowNs;
  timeoutPending_ = false;
  return c.value;
}

// Taken into Out, as Read is into In: a call less at every write.
[[gnu::always_inline]] inline bool UartModel::Write(uint16_t reg, uint8_t value) {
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
      if (wasLoopback != Loopback()) {
        rxRecheck_ = true;
        MarkDevicesBehind();
      }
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

inline void UartModel::WriteTransmitter(uint8_t value) {
  threPending_ = false;
  if (tx_.count < Depth())
    tx_.Push({value, NowNs});
  else if (!fifoOn_)
    tx_.Back() = {value, NowNs};  // THR is overwritten
  // else: a 17th byte for a full FIFO is dropped
  PumpTransmit();
}

inline void UartModel::WriteFifoControl(uint8_t value) {
  bool enable = value & FcrEnable;
  if (enable != fifoOn_) {
    // Entering or leaving FIFO mode empties both FIFOs.
    ClearReceiver();
    ClearTransmitter();
    fifoOn_ = enable;
    fifoBits_ = !fifoOn_ ? 0 : (chip_ == UartChip::Uart16550A ? 0xC0 : 0x80);
    depth_ = fifoOn_ ? FifoDepth : 1;
    rxLevel_ = 1;
  }
  if (!enable) return;  // the other bits are taken only with the enable bit
  if (value & FcrClearReceive) ClearReceiver();
  if (value & FcrClearTransmit) ClearTransmitter();
  static constexpr unsigned Levels[] = {1, 4, 8, 14};
  rxLevel_ = Levels[value >> 6];
}

inline void UartModel::ClearReceiver() {
  rx_.Clear();
  rxRecheck_ = true;
  MarkDevicesBehind();
  errorChars_ = 0;
  fifoErrorFlag_ = false;
  timeoutPending_ = false;
}

inline void UartModel::ClearTransmitter() {
  tx_.Clear();
  threPending_ = true;
}

inline void UartModel::SetInputs(uint8_t bits) {
  uint8_t changed = bits ^ inputs_;
  if (changed & MsrCts) msrDeltas_ |= MsrDeltaCts;
  if (changed & MsrDsr) msrDeltas_ |= MsrDeltaDsr;
  if (changed & MsrDcd) msrDeltas_ |= MsrDeltaDcd;
  if ((inputs_ & MsrRi) && !(bits & MsrRi)) msrDeltas_ |= MsrTrailingRi;  // the trailing edge only
  inputs_ = bits;
}

inline uint8_t UartModel::LoopbackInputBits() const {
  return static_cast<uint8_t>(((mcr_ & McrRts) ? MsrCts : 0) | ((mcr_ & McrDtr) ? MsrDsr : 0) |
                              ((mcr_ & McrOut1) ? MsrRi : 0) | ((mcr_ & McrOut2) ? MsrDcd : 0));
}

inline uint8_t UartModel::LineInputBits(const LineInputs& in) {
  return static_cast<uint8_t>((in.cts ? MsrCts : 0) | (in.dsr ? MsrDsr : 0) | (in.ri ? MsrRi : 0) |
                              (in.dcd ? MsrDcd : 0));
}

// The interrupt causes in their priority, as IIR reports the highest one.
inline void UartModel::Update() {
  using namespace uart;
  uint8_t cause = IirNoInterrupt;
  if ((ier_ & IerLineStatus) && lsrErrors_ != 0)
    cause = IirLineStatus;
  else if ((ier_ & IerReceivedData) && rx_.count >= rxLevel_)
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
  if (out != irqOut_) DriveIrqLine(out);
}

inline void UartModel::DriveIrqLine(bool out) {
  irqOut_ = out;
  // Each way on its own, so that each edge is worked out with its level known.
  if (out)
    DriveIrq(irq_, true);
  else
    DriveIrq(irq_, false);
}

// ---- Timing and the line service.
//
// Frames at the programmed rate, the character time-out, bytes moved to and
// from the line and the modem inputs read from it, at each service the clock
// or the line calls for (ServiceIfDue). In this file with the registers, so
// that the compiler can take these into the accesses that call them.

void UartModel::Service() {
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

bool UartModel::Sending() const {
  if (line_ == nullptr || Loopback()) return false;
  return (!tx_.Empty() && tx_.Front().readyNs != Never) || tsrFreeNs_ > NowNs;
}

uint64_t UartModel::NextEventNs() const {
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

inline void UartModel::PumpTransmit() {
  bool paced = Paced();
  for (;;) {
    if (loopInFlight_ && tsrFreeNs_ <= NowNs) {
      loopInFlight_ = false;
      Receive(loopValue_, 0, tsrFreeNs_);
    }
    if (tx_.Empty()) return;
    HeldChar& next = tx_.Front();
    // One held by its line goes when the line takes it: that time is lost.
    uint64_t start = next.readyNs == Never ? std::max(tsrFreeNs_, NowNs) : LineTimeNs(tsrFreeNs_, next.readyNs);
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

// A PC's CPU is never late: a character it writes to THR after the frame
// before it ended was written late, and the line stood idle meanwhile; one
// it reads late from RBR (the FIFO off) holds the next one back as long.
// The host's process is descheduled now and then, and what it does late
// after a wake that came late would have been done in time on the PC:
// within the allowance the frame follows the line's last one; later than
// that it was the program's own pause, and the line's time is lost as on
// the PC.
// A frame never follows the last one sooner than a frame's time, nor is it
// handed on before the clock reaches it (PumpTransmit, PumpReceive), and
// the allowance moves it back by at most itself: in any span the line
// carries at most the allowance's worth of characters beyond the span's
// frames at the rate (and what THR or the FIFO held as it began, which goes
// however late the UART is served, as the hardware sends it on its own).
inline uint64_t UartModel::LineTimeNs(uint64_t lineNs, uint64_t readyNs) const {
  return readyNs <= lineNs || readyNs - lineNs <= lateAllowanceNs_ ? lineNs : readyNs;
}

inline void UartModel::PumpReceive() {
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
    // A paced line's characters come a frame apart, also after a receiver
    // that was full (RBR alone, with the FIFO off) was read: one read late
    // within the allowance is followed at once.
    uint64_t at = rxContinuous_ ? rxNextNs_ : paced ? LineTimeNs(rxNextNs_, NowNs) : NowNs;
    if (at > NowNs) {
      rxContinuous_ = true;  // the next frame is still arriving: an event then
      return;
    }
    LineByte byte;
    if (!line_->Receive(byte)) {
      rxContinuous_ = false;
      return;
    }
    if (byte.errors & LsrOverrun) lsrErrors_ |= LsrOverrun;
    Store(byte.value, byte.errors, at);
    rxNextNs_ = at + charNs_;
    rxContinuous_ = paced;
  }
}

inline void UartModel::Receive(uint8_t value, uint8_t errors, uint64_t atNs) {
  if (!RxRoom()) {
    // Only the loopback path gets here: a line is never read without room.
    lsrErrors_ |= LsrOverrun;
    if (!fifoOn_) rx_.Back() = {value, static_cast<uint8_t>(errors & ReceiveErrorBits)};  // RBR is overwritten
    return;
  }
  Store(value, errors, atNs);
}

inline void UartModel::Store(uint8_t value, uint8_t errors, uint64_t atNs) {
  errors &= ReceiveErrorBits;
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

inline uint64_t UartModel::TimeoutDueNs() const {
  if (!fifoOn_ || rx_.Empty() || timeoutPending_) return Never;
  return std::max(lastRxNs_, lastReadNs_) + 4 * charNs_;
}

inline void UartModel::SampleInputs() {
  inputsSampledNs_ = NowNs;
  if (line_ != nullptr && !Loopback()) SetInputs(LineInputBits(line_->Inputs()));
}

inline void UartModel::FrameChanged() {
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

inline void UartModel::SendControl() {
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

// ---- The UARTs of the machine.

namespace {

// The UART NoteReceivedTaken found last: the serial layer tells of each
// byte it takes, almost always from the same UART.
UartModel* LastTaken = nullptr;

std::vector<std::unique_ptr<UartModel>>::iterator FindUart(uint16_t base) {
  return std::find_if(Uarts.begin(), Uarts.end(), [&](const auto& u) { return u->Base() == base; });
}

void Remove(std::vector<std::unique_ptr<UartModel>>::iterator it) {
  LastTaken = nullptr;
  std::unique_ptr<UartModel> gone = std::move(*it);
  Uarts.erase(it);
  gone->UnmapRegisters();
  gone->Lower();
}

}  // namespace

void NoteReceivedTaken(uint16_t base, unsigned count) {
  ReportNews();
  UartModel* uart = LastTaken;
  if (uart == nullptr || uart->Base() != base) {
    auto it = FindUart(base);
    if (it == Uarts.end()) return;
    uart = LastTaken = it->get();
  }
  if (uart->Line() != nullptr) uart->Line()->Taken(count);
}

void InstallUart(const UartWiring& wiring) {
  if (auto it = FindUart(wiring.base); it != Uarts.end()) Remove(it);
  if (wiring.line != nullptr) NowNs = CurrentMachine().NowUs() * 1000;
  Uarts.push_back(std::make_unique<UartModel>(wiring));
  Uarts.back()->MapRegisters();
  MarkDevicesBehind();  // the new one has not caught up
}

void RemoveUarts() {
  while (!Uarts.empty()) Remove(Uarts.end() - 1);
}

void DetachUartLine(UartLine* line) {
  for (const auto& u : Uarts)
    if (u->Line() == line) u->Detach();
}

UartWiring StandardUartWiring(unsigned comNumber) {
  UartWiring wiring;
  if (comNumber < 1 || comNumber > ComPortCount) {
    wiring.base = 0;
    wiring.irq = 0;
    return wiring;
  }
  wiring.base = StandardComAddresses[comNumber - 1].base;
  wiring.irq = StandardComAddresses[comNumber - 1].irq;
  return wiring;
}

uint64_t NextUartEventUs() {
  constexpr uint64_t Never = UartModel::Never;
  uint64_t next = Never;
  for (const auto& u : Uarts) next = std::min(next, u->NextEventNs());
  return next == Never ? Never : (next + 999) / 1000;
}

bool UartsSending() {
  for (const auto& u : Uarts)
    if (u->Sending()) return true;
  return false;
}

bool UartInterruptRoute(uint16_t base, uint8_t& irq, uint8_t& vector) {
  auto it = FindUart(base);
  if (it == Uarts.end()) return false;
  irq = (*it)->Irq();
  vector = static_cast<uint8_t>(PicRegisters(irq >= 8).vectorBase + (irq & 7));
  return true;
}

bool UartLineState(uint16_t base, LineControl& control, LineFormat& format) {
  auto it = FindUart(base);
  if (it == Uarts.end()) return false;
  control = (*it)->SentControl();
  format = (*it)->SentFormat();
  return true;
}

}  // namespace platform
