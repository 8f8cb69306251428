#include "platform/host/lines/host_line.h"
#include "platform/host/monotonic.h"
#include "platform/waiting.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

namespace platform::host {

HostLine::HostLine(std::unique_ptr<Channel> channel, LineTelnet telnet, LinePacing pacing, LineCharset charset,
                   LineDelete del)
    : channel_(std::move(channel)), charset_(charset, del) {
  paced_ = pacing == LinePacing::Paced || channel_->NaturallyPaced();
  LineInputs probe;
  modemLines_ = channel_->ModemInputs(probe);
  in_.reserve(InputCapacity);
  if (telnet != LineTelnet::Off) {
    telnet_ = std::make_unique<TelnetLayer>(
        telnet == LineTelnet::Offer ? TelnetLayer::Start::Offer : TelnetLayer::Start::Inherited,
        charset == LineCharset::Auto ? TelnetLayer::Questions::CharacterSet : TelnetLayer::Questions::None);
    telnet_->Begin(out_);
    Flush();
  }
}

HostLine::~HostLine() { Finish(); }

bool HostLine::Receive(LineByte& byte) {
  if (untaken_ >= ProgramWindow) return false;  // the door has not caught up
  if (InputEmpty()) Fill();
  if (InputEmpty()) return false;
  byte = in_[inStart_++];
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
  in_.clear();
  inStart_ = 0;
  if (probe_ && !settling_ && MonotonicMs() >= probeUntilMs_) {
    // No answer to the probe is waited for any more: what it held is the caller's.
    kept_.clear();
    probe_->Release(kept_);
    probe_.reset();
    charset_.FromCaller(kept_.data(), kept_.size(), in_);
    if (!InputEmpty()) return;
  }
  // The caller's keys are read while the door's output is held, so that a
  // caller who stops reading can still type. Only a telnet line's answers to
  // the caller's negotiation add to what is gathered: past the room kept for
  // them, such a caller is not read until the line takes more.
  if (!carrier_ || !readable_) return;
  if (telnet_ && Held() >= OutputCapacity + AnswerRoom) return;
  LineByte raw[InputCapacity];
  Transfer t = channel_->Read(raw, InputCapacity);
  if (t.gone) {
    LoseCarrier();
    return;
  }
  if (t.count < InputCapacity) readable_ = false;
  if (!telnet_) {
    Arrived(raw, t.count);
    if (t.count != 0 && InputEmpty()) ReportNews();  // the probe's answer, or a character begun
    return;
  }
  uint8_t wire[InputCapacity];
  for (size_t i = 0; i < t.count; ++i) wire[i] = raw[i].value;
  quickBytes_ = 0;  // the answers to the caller join what is gathered
  telnetData_.clear();
  telnet_->FromWire(wire, t.count, telnetData_, out_);
  arrived_.clear();
  for (char c : telnetData_) arrived_.push_back(LineByte{static_cast<uint8_t>(c), 0});
  Arrived(arrived_.data(), arrived_.size());
  // Negotiation (or the probe's answer) alone gives the UART nothing, yet it
  // is the caller's and more may wait: the door reads on instead of idling
  // to the next tick.
  if (t.count != 0 && InputEmpty()) ReportNews();
  if (HoldsOutput()) Flush();
}

void HostLine::Arrived(const LineByte* bytes, size_t count) {
  if (probe_) {
    kept_.clear();
    probe_->Take(bytes, count, kept_);
    bytes = kept_.data();
    count = kept_.size();
  }
  if (settling_) {
    early_.insert(early_.end(), bytes, bytes + count);
    return;
  }
  charset_.FromCaller(bytes, count, in_);
}

void HostLine::SendOwn(const std::string& bytes) {
  quickBytes_ = 0;
  if (telnet_)
    telnet_->ToWire(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out_);
  else
    out_ += bytes;
}

std::string HostLine::SettleCharset(const StartWait& wait) {
  if (charset_.Charset() != LineCharset::Auto) return "";
  std::string ask;
  CursorProbe::Ask(ask);
  probe_ = std::make_unique<CursorProbe>();
  SendOwn(ask);
  Flush();
  settling_ = true;
  const uint64_t end = MonotonicMs() + CharsetSettleMs;
  for (;;) {
    // Bounded: a telnet caller that does not read its answers is not read either.
    for (int reads = 0; carrier_ && readable_ && early_.size() < EarlyKeysMost && reads < 64; ++reads) Fill();
    const bool asking = telnet_ && telnet_->Asking();
    if (!carrier_ || (!asking && !probe_->Outstanding()) || wait.stop()) break;
    const uint64_t now = MonotonicMs();
    if (now >= end) break;
    pollfd fds[3];
    nfds_t n = 0;
    // With as many keys read ahead as are kept, the rest wait for the door.
    const short readEvents = early_.size() < EarlyKeysMost ? POLLIN : 0;
    fds[n++] = {channel_->ReadFd(), static_cast<short>(readEvents | channel_->HangupEvents()), 0};
    const nfds_t writeIndex = n;
    if (writeBlocked_) fds[n++] = {channel_->WriteFd(), POLLOUT, 0};
    if (wait.wakeFd >= 0) fds[n++] = {wait.wakeFd, POLLIN, 0};
    int ready = poll(fds, n, static_cast<int>(end - now));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents) ReadWoken(fds[0].revents);
    if (writeBlocked_ && fds[writeIndex].revents) WriteWoken(fds[writeIndex].revents);
  }
  settling_ = false;
  CharsetChoice choice = ChooseCharset(telnet_ ? &telnet_->Heard() : nullptr, *probe_);
  charset_.SetCharset(choice.charset);
  quickBytes_ = 0;  // the door's bytes may be gathered elsewhere now
  std::string erase;
  probe_->Erase(erase);
  SendOwn(erase);
  Flush();
  // What the caller typed meanwhile, in the set now known.
  in_.clear();
  inStart_ = 0;
  charset_.FromCaller(early_.data(), early_.size(), in_);
  early_.clear();
  if (probe_->Outstanding())
    probeUntilMs_ = MonotonicMs() + LateAnswersMs;
  else
    probe_.reset();
  return std::string("character set ") + LineCharsetName(choice.charset) + " (" + choice.why + ")";
}

bool HostLine::Transmit(uint8_t byte) {
  // Most bytes only join what is gathered: as many as may come before the
  // next look at the threshold or the clock go straight in.
  if (quickBytes_ > 0) {
    --quickBytes_;
    gather_->push_back(static_cast<char>(byte));
    return true;
  }
  if (!carrier_) return true;  // no carrier: the bytes go nowhere, as from a modem without one
  if (Full()) {
    if (!writeBlocked_) Flush();
    if (Full()) return false;
  }
  std::string& gather = telnet_ || charset_.TranslatesOutput() ? pending_ : out_;
  const bool first = !HoldsOutput();
  const uint64_t nowMs = MonotonicMs();
  if (first) firstPendingMs_ = nowMs;
  gather.push_back(static_cast<char>(byte));
  if (writeBlocked_) return true;
  if (Held() >= FlushAtBytes || (!first && nowMs - firstPendingMs_ >= FlushAfterMs)) {
    Flush();
    return true;
  }
  gather_ = &gather;
  quickBytes_ = std::min(FlushAtBytes - 1 - Held(), ClockLookBytes - 1);
  return true;
}

void HostLine::Flush() {
  quickBytes_ = 0;
  if (!carrier_) return;
  if (!pending_.empty()) {
    const std::string* door = &pending_;
    if (charset_.TranslatesOutput()) {
      encoded_.clear();
      charset_.ToCaller(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(), encoded_);
      door = &encoded_;
    }
    if (telnet_)
      telnet_->ToWire(reinterpret_cast<const uint8_t*>(door->data()), door->size(), out_);
    else
      out_ += *door;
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
  if (InputEmpty() && !readable_) events |= POLLIN;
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
  quickBytes_ = 0;
  in_.clear();
  inStart_ = 0;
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
