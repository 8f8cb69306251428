#pragma once
// The simulated machine: a virtual clock that moves only when the program
// waits, scripted local keys, the text memory as the screen, a recorded tone
// schedule. Halt ends a run by unwinding to RunUntilHalt.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"

namespace platform::sim {

struct SimOptions {
  std::vector<std::string> arguments;              // after the program name
  std::map<std::string, std::string> environment;  // SYSTEM and the rest
  uint64_t startMs = 10ull * 3600 * 1000;          // local time of day at start
  int rows = 25;
  AdapterModel adapter = AdapterModel::Vga;
  std::vector<UartWiring> uarts;                   // installed at start, in order
  // Machine::LateServiceAllowanceUs: none, as on a PC; a test gives one to
  // serve its UARTs late as the host may.
  uint64_t lateServiceAllowanceUs = 0;
};

struct ToneEvent {
  uint64_t atMs;
  unsigned hertz;  // 0: the speaker stopped
};

// Installs a fresh simulated machine: clock, keyboard, video memory, cursor,
// window and attribute as at power-on; the processor, the 8259 pair and the
// BIOS (an AT) as at power-on; no UARTs but the wired ones.
void StartSimMachine(const SimOptions& options);

// Virtual milliseconds since local midnight.
uint64_t NowMs();
// The same clock in microseconds (Machine::NowUs).
uint64_t NowUs();
// Moves the virtual clock forward, as a jump: the devices catch up at the
// next platform call.
void AdvanceMs(uint64_t ms);
void AdvanceUs(uint64_t us);
// Waits as the machine's delay does: the devices run, and interrupts are
// delivered, at each of their events on the way.
void RunForUs(uint64_t us);
// The test looks at the door at that virtual time: an idle wait that would
// sleep past it ends there (the door, waking early, finds nothing new).
void LookAt(uint64_t atMs);

// Keys arrive in the BIOS keyboard buffer at the virtual time given. A key
// scheduled in the past arrives at once.
void ScheduleKey(uint64_t atMs, uint8_t character, uint8_t scanCode = 0);
void ScheduleExtendedKey(uint64_t atMs, uint8_t scanCode);
// Each character of the text, gapMs apart, the first at atMs.
void ScheduleText(uint64_t atMs, const std::string& text, uint64_t gapMs = 10);
// Keys still in the buffer (arrived, not read), and scheduled ones.
size_t KeysWaiting();
size_t KeysScheduled();

const std::vector<ToneEvent>& Tones();
int Beeps();

// Runs the body until it halts; answers the exit code, or -1 when the body
// returned without halting.
int RunUntilHalt(const std::function<void()>& body);

// What the screen shows: the characters of a row (1-based) of the text memory
// of the present mode, and the attribute of a cell.
std::string ScreenRowText(int row);
uint8_t ScreenAttribute(int row, int column);
uint8_t ScreenCharacter(int row, int column);

// Text the program reported for standard error (start-up failures).
const std::string& ReportedText();

// What the door told its node's status service: the node it serves (0 before
// start-up got that far) and each page start and end.
struct PageEvent {
  uint64_t atMs;
  bool start;
  std::string reason;  // of a start
  PageOutcome outcome = PageOutcome::Answered;  // of an end
};
uint8_t ServedNode();
const std::vector<PageEvent>& PageEvents();
// The lines of the session log, as the log writes them (without the time).
const std::vector<std::string>& LogLines();

// The idle waits taken: a door that waits must idle, not spin. And the
// virtual time at which each ended, in order.
uint64_t IdleWaits();
const std::vector<uint64_t>& IdleWakesMs();

}  // namespace platform::sim
