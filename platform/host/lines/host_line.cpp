#include "platform/host/lines/host_line.h"
#include "platform/host/monotonic.h"
#include "platform/waiting.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

namespace platform::host {

HostLine::HostLine(std::unique_ptr<Channel> channel, LineTelnet telnet, LinePacing pacing)
    : channel_(std::move(channel)) {
  paced_ = pacing == LinePacing::Paced || channel_->NaturallyPaced();
  LineInputs probe;
  modemLines_ = channel_->ModemInputs(probe);
  if (telnet != LineTelnet::Off) {
    telnet_ = std::make_unique<TelnetLayer>(telnet == LineTelnet::Offer ? TelnetLayer::Start::Offer
                                                                        : TelnetLayer::Start::Inherited);
    telnet_->Begin(out_);
    Flush();
  }
}

HostLine::~HostLine() { Finish(); }

bool HostLine::Receive(LineByte& byte) {
  if (untaken_ >= ProgramWindow) return false;  // the door has not caught up
  if (inCount_ == 0) Fill();
  if (inCount_ == 0) return false;
  byte = in_[inStart_];
  inStart_ = (inStart_ + 1) % InputCapacity;
  --inCount_;
  ++untaken_;
  return true;
}

void HostLine::Taken(unsigned count) {
  const bool held = untaken_ >= ProgramWindow;
  untaken_ -= std::min<size_t>(count, untaken_);
  // The UART asks again only for news: it was refused while the door lagged.
  if (held && untaken_ < ProgramWindow) ReportLineNews();
}

void HostLine::Fill() {
  // The caller's keys are read while the door's output is held, so that a
  // caller who stops reading can still type. Only a telnet line's answers to
  // the caller's negotiation add to what is gathered: past the room kept for
  // them, such a caller is not read until the line takes more.
  if (!carrier_ || !readable_) return;
  if (telnet_ && Held() >= OutputCapacity + AnswerRoom) return;
  LineByte raw[InputCapacity];
  size_t room = InputCapacity - inCount_;
  Transfer t = channel_->Read(raw, room);
  if (t.gone) {
    LoseCarrier();
    return;
  }
  if (t.count < room) readable_ = false;
  inStart_ = 0;  // empty: start the ring afresh
  if (!telnet_) {
    std::copy(raw, raw + t.count, in_);
    inCount_ = t.count;
    return;
  }
  uint8_t wire[InputCapacity];
  for (size_t i = 0; i < t.count; ++i) wire[i] = raw[i].value;
  telnetData_.clear();
  telnet_->FromWire(wire, t.count, telnetData_, out_);
  // Negotiation alone gives the UART nothing, yet it is the caller's and
  // more may wait: the door reads on instead of idling to the next tick.
  if (t.count != 0 && telnetData_.empty()) ReportNews();
  // The layer gives no more data than the bytes it was given, so it fits;
  // bounded all the same, as the ring must never be overrun.
  for (size_t i = 0; i < telnetData_.size() && inCount_ < InputCapacity; ++i)
    in_[inCount_++] = LineByte{static_cast<uint8_t>(telnetData_[i]), 0};
  if (HoldsOutput()) Flush();
}

bool HostLine::Transmit(uint8_t byte) {
  if (!carrier_) return true;  // no carrier: the bytes go nowhere, as from a modem without one
  if (Full()) {
    if (!writeBlocked_) Flush();
    if (Full()) return false;
  }
  std::string& gather = telnet_ ? pending_ : out_;
  if (!HoldsOutput()) {
    firstPendingMs_ = MonotonicMs();
    sinceClock_ = 0;
  }
  gather.push_back(static_cast<char>(byte));
  if (writeBlocked_) return true;
  if (Held() >= FlushAtBytes) {
    Flush();
  } else if (++sinceClock_ >= 64) {
    sinceClock_ = 0;
    if (MonotonicMs() - firstPendingMs_ >= FlushAfterMs) Flush();
  }
  return true;
}

void HostLine::Flush() {
  if (!carrier_) return;
  if (telnet_ && !pending_.empty()) {
    telnet_->ToWire(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(), out_);
    pending_.clear();
  }
  while (outStart_ < out_.size()) {
    size_t left = out_.size() - outStart_;
    Transfer t = channel_->Write(reinterpret_cast<const uint8_t*>(out_.data()) + outStart_, left);
    if (t.gone) {
      LoseCarrier();
      return;
    }
    outStart_ += t.count;
    if (t.count < left) {
      writeBlocked_ = true;
      break;
    }
  }
  if (outStart_ == out_.size()) {
    out_.clear();
    outStart_ = 0;
    writeBlocked_ = false;
  } else if (outStart_ >= OutputCapacity / 2) {
    out_.erase(0, outStart_);
    outStart_ = 0;
  }
}

LineInputs HostLine::Inputs() {
  CheckDtr();
  LineInputs inputs;
  if (!carrier_) return inputs;
  if (modemLines_ && channel_->ModemInputs(inputs)) return inputs;
  inputs.cts = inputs.dsr = inputs.dcd = true;
  return inputs;
}

void HostLine::Control(const LineControl& control) {
  // The door opens the port with an empty ring: what the UART was given
  // before is either there to be taken or gone.
  if (control.out2 && !out2_) untaken_ = 0;
  out2_ = control.out2;
  if (control.out2) openedByDoor_ = true;
  channel_->Control(control);
  if (!modemLines_) {
    if (dtr_ && !control.dtr) dtrDownSinceMs_ = MonotonicMs();
    if (control.dtr) dtrDownSinceMs_ = 0;
  }
  dtr_ = control.dtr;
}

void HostLine::CheckDtr() {
  if (dtrDownSinceMs_ == 0 || !carrier_ || MonotonicMs() - dtrDownSinceMs_ < DtrHangUpMs) return;
  dtrDownSinceMs_ = 0;
  LoseCarrier();
  channel_->HangUp();
}

void HostLine::Format(const LineFormat& format) { channel_->Format(format); }

int HostLine::ReadFd() const { return carrier_ ? channel_->ReadFd() : -1; }

short HostLine::ReadEvents() const {
  short events = channel_->HangupEvents();
  if (inCount_ == 0 && !readable_) events |= POLLIN;
  return events;
}

int HostLine::WriteFd() const { return carrier_ && writeBlocked_ ? channel_->WriteFd() : -1; }

short HostLine::WriteEvents() const { return POLLOUT; }

void HostLine::ReadWoken(short revents) {
  ReportLineNews();
  CheckDtr();
  if (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) {
    LoseCarrier();
    return;
  }
  if (revents & POLLIN) readable_ = true;
}

void HostLine::WriteWoken(short revents) {
  ReportLineNews();
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    LoseCarrier();
    return;
  }
  if (revents & POLLOUT) {
    writeBlocked_ = false;
    Flush();
  }
}

void HostLine::DropCarrier() {
  LoseCarrier();
  ReportLineNews();
}

void HostLine::LoseCarrier() {
  carrier_ = false;
  inCount_ = 0;
  out_.clear();
  outStart_ = 0;
  pending_.clear();
  writeBlocked_ = false;
}

void HostLine::Finish() {
  if (finished_) return;
  finished_ = true;
  Flush();
  const uint64_t end = MonotonicMs() + FinalFlushMs;
  while (carrier_ && HoldsOutput()) {
    uint64_t now = MonotonicMs();
    if (now >= end) break;
    pollfd p{channel_->WriteFd(), POLLOUT, 0};
    int ready = poll(&p, 1, static_cast<int>(end - now));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) WriteWoken(p.revents);
  }
  channel_->Finish();
}

}  // namespace platform::host
