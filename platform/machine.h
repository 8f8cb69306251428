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

class Machine;

namespace machine_state {
// For the inline functions below: the UARTs ask at every register access.
extern Machine* Installed;
extern uint64_t ClockUs;           // the clock as the machine last read it
extern unsigned ClockReuses;       // reads MachineNowUs answers with it before asking again
extern unsigned ServiceCountdown;  // calls of ServiceMachine until Machine::Service
// What is to be done before the next register access, as bits (below): none,
// and the access goes straight to its register.
extern uint8_t BeforeAccess;
}  // namespace machine_state

// A device may have something to do: a new reading of the clock
// (TakeClockReading), news (ReportLineNews), room a receiver may fill, a
// UART installed, a handler's end. Cleared as the devices are served.
constexpr uint8_t DevicesBehind = 1;
// An interrupt request waits for the processor (the 8259's INT).
constexpr uint8_t RequestWaiting = 2;
inline void MarkDevicesBehind() { machine_state::BeforeAccess |= DevicesBehind; }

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
  // How late this machine may serve its devices after their events without
  // a paced line losing time for it. A PC's CPU is never descheduled: none.
  // A process on a busy host is, now and then, for some milliseconds: its
  // UARTs send a character written that late after the frame before it
  // ended as if it had been there in time (uart_model.h).
  virtual uint64_t LateServiceAllowanceUs() { return 0; }

  // The keyboard: the next key without taking it, and taking it.
  virtual bool PeekKey(KeyPair& key) = 0;
  virtual bool TakeKey(KeyPair& key) = 0;

  virtual void Tone(unsigned hertz) = 0;
  virtual void ToneOff() = 0;
  virtual void Beep() = 0;

  // The door is waiting (platform/waiting.h): sleep until untilMs (the
  // machine's milliseconds) or sooner, for a key, a caller's byte, a line
  // that takes output again, a device's next event, a console or a signal.
  virtual void Idle(uint64_t untilMs) = 0;
  // Called often (ServiceMachine): the host draws the screen at a bounded
  // rate and looks at its signals. It sets ServiceCountdown to the number of
  // calls until the next; the machine that leaves it is not called again.
  virtual void Service() { machine_state::ServiceCountdown = ~0u; }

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

[[noreturn]] void NoMachineInstalled();
inline Machine& CurrentMachine() {
  if (machine_state::Installed == nullptr) NoMachineInstalled();
  return *machine_state::Installed;
}
// The machine the services call from now on (PowerOnMachine, power_on.h,
// installs it and brings the PC up).
void InstallMachine(Machine* machine);

// Made at every call that finds nothing and every character drawn: the
// machine's Service when it is due.
inline void ServiceMachine() {
  if (--machine_state::ServiceCountdown == 0) CurrentMachine().Service();
}

// Machine::NowUs as the devices read it at every register access. A machine
// whose clock is dear to read, or that knows it stands still, leaves its
// reading in ClockUs with the number of reads it may answer (ClockReuses),
// so that most accesses read a variable rather than call the machine.
inline uint64_t MachineNowUs() {
  if (machine_state::ClockReuses == 0) return CurrentMachine().NowUs();
  --machine_state::ClockReuses;
  return machine_state::ClockUs;
}

// A machine leaves a new reading for the next reuses reads of MachineNowUs.
inline void TakeClockReading(uint64_t us, unsigned reuses) {
  if (us != machine_state::ClockUs) MarkDevicesBehind();
  machine_state::ClockUs = us;
  machine_state::ClockReuses = reuses;
}

// The devices have caught up with the machine's reading and no request
// waits (BeforeAccess); the reading is taken as MachineNowUs takes it.
// Nothing is to be done before an access.
inline bool DevicesCaughtUp() {
  if (machine_state::ClockReuses == 0 || machine_state::BeforeAccess != 0) return false;
  --machine_state::ClockReuses;
  return true;
}

// The devices catch up with the clock (the UARTs move bytes to and from their
// lines, their timers run) and an interrupt that made pending is delivered.
// Every platform call runs it: port I/O, the tick count, the key test, a
// delay, an idle wait. The PC's devices define it (platform/pc/devices.cpp).
void ServiceDevices();

}  // namespace platform
