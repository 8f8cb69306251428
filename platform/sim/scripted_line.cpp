/*
 * Plays the far end of a serial line from a script timed by the machine's virtual clock. The
 * scripting calls store bytes, modem-line changes and reading pauses under their times in
 * microseconds, and the UartLine overrides compare those times with the present one, hand over
 * what is due and record what was sent. A new script entry calls ReportLineNews so that the UARTs
 * look at their lines again.
 */
#include "platform/sim/scripted_line.h"

#include <algorithm>

#include "platform/machine.h"
#include "platform/pc/uart_model.h"
#include "platform/waiting.h"
#include "platform/pc/uart_registers.h"

namespace platform::sim {

namespace {
constexpr uint64_t Never = ~0ull;
uint64_t Now() { return CurrentMachine().NowUs(); }
// Large values saturate instead of wrapping, so ~0 milliseconds still means never; 5 becomes 5000.
uint64_t ToUs(uint64_t ms) { return ms >= Never / 1000 ? Never : ms * 1000; }
}  // namespace

ScriptedLine::ScriptedLine(Pacing pacing) : pacing_(pacing) {
  inputs_.cts = inputs_.dsr = inputs_.dcd = true;
}

ScriptedLine::~ScriptedLine() { DetachUartLine(this); }

void ScriptedLine::SendAtUs(uint64_t atUs, const std::string& bytes, uint64_t gapUs) {
  for (unsigned char c : bytes) {
    // A multimap keeps equal times in insertion order, so a text sent with gap 0 still arrives in
    // sequence.
    incoming_.emplace(atUs, LineByte{c, 0});
    atUs += gapUs;
  }
  ReportLineNews();
}

void ScriptedLine::SendAt(uint64_t atMs, const std::string& bytes, uint64_t gapMs) {
  SendAtUs(ToUs(atMs), bytes, gapMs * 1000);
}

void ScriptedLine::SendByteAt(uint64_t atMs, LineByte byte) {
  incoming_.emplace(ToUs(atMs), byte);
  ReportLineNews();
}

void ScriptedLine::SendBreakAt(uint64_t atMs) { SendByteAt(atMs, LineByte{0x00, uart::LsrBreak}); }

// The inputs in force at a time: the present ones, then every change due by then.
LineInputs ScriptedLine::InputsAt(uint64_t atUs) const {
  LineInputs in = inputs_;
  for (auto it = inputChanges_.begin(); it != inputChanges_.end() && it->first <= atUs; ++it) in = it->second;
  return in;
}

void ScriptedLine::SetInputsAt(uint64_t atMs, const LineInputs& inputs) {
  inputChanges_.emplace(ToUs(atMs), inputs);
  ReportLineNews();
}

void ScriptedLine::DropCarrierAt(uint64_t atMs) {
  // The state is copied while scripting: a change added later for an earlier time does not reach
  // this entry, so script the changes in time order.
  LineInputs in = InputsAt(ToUs(atMs));
  in.dcd = false;
  SetInputsAt(atMs, in);
}

void ScriptedLine::RingAt(uint64_t atMs, uint64_t offMs) {
  LineInputs in = InputsAt(ToUs(atMs));
  in.ri = true;
  SetInputsAt(atMs, in);
  in.ri = false;
  SetInputsAt(atMs + offMs, in);
}

void ScriptedLine::StopReadingAt(uint64_t atMs, uint64_t resumeMs) {
  pauses_.push_back({ToUs(atMs), ToUs(resumeMs)});
  ReportLineNews();
}

std::string ScriptedLine::Sent() const {
  std::string text;
  text.reserve(sent_.size());
  for (const SentByte& b : sent_) text += static_cast<char>(b.value);
  return text;
}

bool ScriptedLine::Receive(LineByte& byte) {
  if (incoming_.empty() || incoming_.begin()->first > Now()) return false;
  byte = incoming_.begin()->second;
  incoming_.erase(incoming_.begin());
  return true;
}

bool ScriptedLine::Transmit(uint8_t byte) {
  uint64_t now = Now();
  for (const Pause& p : pauses_)
    if (now >= p.fromUs && now < p.untilUs) return false;
  sent_.push_back({now, byte});
  return true;
}

LineInputs ScriptedLine::Inputs() {
  uint64_t now = Now();
  // Changes that are due become the present state and leave the queue; of several overdue ones the
  // latest wins.
  while (!inputChanges_.empty() && inputChanges_.begin()->first <= now) {
    inputs_ = inputChanges_.begin()->second;
    inputChanges_.erase(inputChanges_.begin());
  }
  return inputs_;
}

void ScriptedLine::Control(const LineControl& control) {
  control_ = control;
  controls_.push_back({Now(), control});
}

void ScriptedLine::Format(const LineFormat& format) { format_ = format; }

uint64_t ScriptedLine::NextEventUs() {
  uint64_t now = Now();
  uint64_t next = Never;
  if (!incoming_.empty()) next = incoming_.begin()->first;
  if (!inputChanges_.empty()) next = std::min(next, inputChanges_.begin()->first);
  // Only the end of a pause is an event, as that is when Transmit starts to accept bytes again.
  for (const Pause& p : pauses_)
    if (p.untilUs > now) next = std::min(next, p.untilUs);
  return next;
}

uint64_t ScriptedLine::NextEventMs() {
  uint64_t us = NextEventUs();
  // Rounds up so that a wake at the answered millisecond is never before the event: 10001 us gives
  // 11 ms, not 10. Never is kept apart because adding 999 would wrap it.
  return us == Never ? Never : (us + 999) / 1000;
}

}  // namespace platform::sim
