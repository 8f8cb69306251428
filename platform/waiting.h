#pragma once
// When the door is waiting, and until when it may sleep: decided here and
// only here. The door busy-waits (its key poll, the drain, the pause prompt,
// the chat); each platform call it makes reports what it found, news or
// nothing, and a run of calls that find nothing is a waiting loop. Then the
// machine sleeps until the door's own next deadline, where its time checks
// name one, else until the next BIOS tick; the machine ends the sleep sooner
// for a key, a caller's byte, a line that takes output again, a device's
// event, a console or a signal.

#include <cstdint>

#include "platform/machine.h"

namespace platform {

namespace waiting_state {
// For the inline reports below: the UARTs report at every register access.
extern unsigned NothingCalls;  // calls in a row that found nothing
extern bool DeadlineOffered;   // the door named when its checks next matter
extern uint64_t LineNews;      // counts ReportLineNews
}  // namespace waiting_state

// Past this many calls in a row that find nothing, the door is waiting. A
// door that polls makes many calls a tick; a door at work makes calls that
// find something (a key, a register that reads differently, a write, a
// character drawn, a new tick) long before this.
constexpr unsigned NothingCallsBeforeSleep = 64;
// A door that named a deadline sleeps where it names it, at the end of a
// pass of its waiting loop, so that the pass after the sleep starts afresh
// (a chat stamps its activity before it polls). A deadline still standing
// after this many calls was named by a loop the door has left without news:
// the door sleeps to the next tick instead.
constexpr unsigned NothingCallsForStaleDeadline = 4096;

// The door waits and has named no deadline: the machine sleeps to the next
// tick, or sooner for anything that comes.
void SleepUntilDue();

// The call found what it found the last time: no key, the same tick, a
// register that reads the same and takes nothing. True when the machine
// slept here: the call then looks again, so that it answers what is there
// after the sleep (a key, the new tick) rather than what was there before.
inline bool ReportNothing() {
  ServiceMachine();
  const unsigned calls = ++waiting_state::NothingCalls;
  if (calls < NothingCallsBeforeSleep) return false;
  if (waiting_state::DeadlineOffered && calls < NothingCallsForStaleDeadline) return false;
  SleepUntilDue();
  return true;
}
// The call found something, or did something: the door is not waiting, and
// a deadline it named before holds no more (it names it again as it waits).
inline void ReportNews() {
  waiting_state::NothingCalls = 0;
  waiting_state::DeadlineOffered = false;
}
// A line gained something while the machine's clock stood still (a script
// given more bytes, a modem-line change, a host channel that woke the wait):
// news, and the UARTs go back to their lines at their next register access.
// A line whose news comes as the clock moves need not report.
inline void ReportLineNews() {
  ++waiting_state::LineNews;
  MarkDevicesBehind();
  ReportNews();
}
inline uint64_t LineNewsCount() { return waiting_state::LineNews; }

// The door names its deadline through NothingBeforeTick (platform/clock.h).

// Starts the count afresh, for a machine just installed.
void ResetWaiting();

}  // namespace platform
