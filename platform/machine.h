#pragma once
// The machine under the platform services: the host (real use) or the
// simulated machine (tests). The services in this folder call it; nothing
// outside platform/ does.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class PageOutcome : uint8_t;
class SessionLog;

// One key of the BIOS keyboard buffer.
struct KeyPair {
  uint8_t character = 0;  // 0 for an extended key
  uint8_t scanCode = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;

  virtual int ArgumentCount() = 0;
  virtual std::string Argument(int index) = 0;
  virtual std::string EnvironmentValue(const char* name) = 0;

  // Milliseconds since local midnight, as a continuous count (it does not wrap).
  virtual uint64_t NowMs() = 0;
  // The same clock in microseconds, for device timing finer than a
  // millisecond (a character at 115200 baud takes 87 us).
  virtual uint64_t NowUs() { return NowMs() * 1000; }
  virtual void DelayMs(unsigned delayMs) = 0;

  // The keyboard: the next key without taking it, and taking it.
  virtual bool PeekKey(KeyPair& key) = 0;
  virtual bool TakeKey(KeyPair& key) = 0;

  virtual void Tone(unsigned hertz) = 0;
  virtual void ToneOff() = 0;
  virtual void Beep() = 0;

  // Nothing has changed for a while: wait for the next event (a key, the next
  // tick, a device timer) instead of spinning. A wait that ends for anything
  // but the clock (a key, a caller's byte, a signal) calls NoteActivity.
  virtual void Idle() = 0;
  // Called often; the host uses it to draw the screen at a bounded rate.
  virtual void Service() {}

  // The rows of the local screen.
  virtual int ScreenRows() = 0;

  // The door serves this node now, and its page starts and ends (the
  // node's status service); the host shows them to consoles and the page
  // command.
  virtual void ServeNode(uint8_t) {}
  virtual void PageStarted(const std::string&) {}
  virtual void PageEnded(PageOutcome) {}

  // Text a failed start-up or the I/O error exit shows: the host copies it to
  // standard error when the console is headless.
  virtual void ReportText(const std::string&) {}

  // The machine's log of sessions and pages (platform/session_log.h);
  // nullptr when it keeps none.
  virtual SessionLog* Log() { return nullptr; }

  // Restores the host and ends the program. Never returns.
  [[noreturn]] virtual void Terminate(int exitCode) = 0;
};

namespace machine_state {
// For the inline functions below: the UARTs ask at every register access.
extern Machine* Installed;
extern unsigned QuietCalls;
extern bool Resting;
}  // namespace machine_state

[[noreturn]] void NoMachineInstalled();
inline Machine& CurrentMachine() {
  if (machine_state::Installed == nullptr) NoMachineInstalled();
  return *machine_state::Installed;
}
// The machine the services call from now on (PowerOnMachine, power_on.h,
// installs it and brings the PC up).
void InstallMachine(Machine* machine);

// Idle detection: calls that find nothing new (no key, the same tick) count
// up; any change resets the count. Past a threshold the machine idles.
// Past this many quiet calls in a row the machine idles (machine.cpp says why).
constexpr unsigned QuietCallsBeforeIdle = 64;
constexpr unsigned QuietCallsWhileResting = 4;
void IdleAfterQuietCalls();
inline void NoteQuietCall() {
  CurrentMachine().Service();
  if (++machine_state::QuietCalls >= (machine_state::Resting ? QuietCallsWhileResting : QuietCallsBeforeIdle))
    IdleAfterQuietCalls();
}
inline void NoteActivity() {
  machine_state::QuietCalls = 0;
  machine_state::Resting = false;
}
// The tick moved: the count starts again, but a door that was waiting before
// is taken to be waiting still until something else happens.
void NoteTick();
// The door works (it draws): quiet calls among its work are counted in full
// again before it idles, so that work begun at a tick is not slept through.
void NoteWork();

// The devices catch up with the clock (the UARTs move bytes to and from their
// lines, their timers run) and an interrupt that made pending is delivered.
// Every platform call runs it: port I/O, the tick count, the key test, a
// delay, an idle wait. The PC's devices define it (platform/pc/devices.cpp).
void ServiceDevices();

}  // namespace platform
