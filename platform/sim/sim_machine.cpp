/*
 * Runs the program on a virtual clock and records what it does, so that tests can script input and
 * inspect the results. StartSimMachine builds the one current machine, and the free functions
 * below forward to it, so it must be called before them. Time moves only through SetNow: Idle
 * jumps to the next thing worth waking for, Run stops at device events on the way, and Advance
 * jumps straight ahead. Keys wait in a sorted schedule until a keyboard call finds them due, and
 * Terminate leaves the program by an exception that RunUntilHalt turns into an exit code.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pc/bios.h"
#include "platform/pc/cpu.h"
#include "platform/power_on.h"
#include "platform/process.h"
#include "platform/session_log.h"
#include "platform/settings.h"

namespace platform::sim {

namespace {

// Thrown by Terminate and caught by RunUntilHalt, so the destructors in between run. It does not
// derive from std::exception, so a handler for that type lets it pass.
struct HaltSignal {
  int exitCode;
};

struct ScheduledKey {
  uint64_t atMs;
  uint64_t order;
  KeyPair key;
};

class SimMachine : public Machine {
 public:
  explicit SimMachine(const SimOptions& options)
      : options_(options),
        nowUs_(options.startMs * 1000),
        log_([this](LogSeverity, const std::string& line) { logLines_.push_back(line); },
             options.arguments.empty() ? std::string() : options.arguments[0]) {}

  int ArgumentCount() override { return static_cast<int>(options_.arguments.size()); }
  // Index 1 is the first entry, since the options leave out the program name.
  std::string Argument(int index) override { return options_.arguments[static_cast<size_t>(index - 1)]; }
  std::string EnvironmentValue(const char* name) override {
    auto it = options_.environment.find(name);
    return it == options_.environment.end() ? std::string() : it->second;
  }

  uint64_t NowMs() override { return nowUs_ / 1000; }
  // The clock stands still until the machine moves it: the devices read
  // the reading left here until then.
  uint64_t NowUs() override {
    TakeClockReading(nowUs_, ~0u);
    return nowUs_;
  }
  void DelayMs(unsigned delayMs) override { Run(static_cast<uint64_t>(delayMs) * 1000); }
  uint64_t LateServiceAllowanceUs() override { return options_.lateServiceAllowanceUs; }

  bool PeekKey(KeyPair& key) override {
    Deliver();
    if (buffer_.empty()) return false;
    key = buffer_.front();
    return true;
  }
  bool TakeKey(KeyPair& key) override {
    Deliver();
    if (buffer_.empty()) return false;
    key = buffer_.front();
    buffer_.pop_front();
    return true;
  }

  void Tone(unsigned hertz) override { tones_.push_back({NowMs(), hertz}); }
  // A stop is recorded as a tone of 0 hertz, which keeps starts and stops in one timeline.
  void ToneOff() override { tones_.push_back({NowMs(), 0}); }
  void Beep() override { ++beeps_; }

  // To untilMs or the next key, at least a millisecond on, or sooner to the
  // next device event.
  void Idle(uint64_t untilMs) override {
    uint64_t nowMs = NowMs();
    uint64_t until = untilMs;
    // An overdue key counts as due now, which keeps the wake time from falling behind the clock.
    if (!scheduled_.empty()) until = std::min(until, std::max(nowMs, scheduled_.front().atMs));
    while (!looks_.empty() && *looks_.begin() <= nowMs) looks_.erase(looks_.begin());
    if (!looks_.empty()) until = std::min(until, *looks_.begin());
    // The next millisecond is the earliest wake here, so the clock moves even when the deadline
    // has passed. At 1000 ms with a deadline of 1050 and a key at 1020, the wait ends at 1020.
    uint64_t next = std::max(nowMs + 1, until) * 1000;
    uint64_t device = NextUartEventUs();
    // A device event at or before the present is ignored, as it would stop the clock or turn it
    // back. One at 1003500 us ends the wait above there, and the wake is recorded as 1003 ms.
    if (device > nowUs_) next = std::min(next, device);
    SetNow(next);
    wakesMs_.push_back(NowMs());
  }

  int ScreenRows() override { return options_.rows; }
  void ServeNode(uint8_t node) override { servedNode_ = node; }
  void PageStarted(const std::string& reason) override { pageEvents_.push_back({NowMs(), true, reason}); }
  void PageEnded(PageOutcome outcome) override { pageEvents_.push_back({NowMs(), false, "", outcome}); }
  void ReportText(const std::string& text) override { reported_ += text; }
  SessionLog* Log() override { return &log_; }

  [[noreturn]] void Terminate(int exitCode) override {
    // The log gets its closing entry first, because nothing after the throw runs.
    log_.Ended(exitCode, NowMs());
    throw HaltSignal{exitCode};
  }

  void Advance(uint64_t us) { SetNow(nowUs_ + us); }
  void LookAt(uint64_t atMs) { looks_.insert(atMs); }

  void Run(uint64_t us) {
    const uint64_t end = nowUs_ + us;
    for (;;) {
      uint64_t device = NextUartEventUs();
      // An event that stays due after servicing would hold the loop at the same time forever, so
      // it ends the stepping. An event exactly at the end is left for the next service of the
      // devices.
      if (device <= nowUs_ || device >= end) break;
      SetNow(device);
      ServiceDevices();
    }
    SetNow(end);
  }

  void Schedule(uint64_t atMs, KeyPair key) {
    scheduled_.push_back({atMs, order_++, key});
    // Deliver takes keys from the front, so the earliest must stand first; keys for the same
    // millisecond keep the order in which they were scheduled.
    std::stable_sort(scheduled_.begin(), scheduled_.end(), [](const ScheduledKey& a, const ScheduledKey& b) {
      return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
    });
  }

  size_t Waiting() {
    // Keys that have come due count as waiting even if the program has not polled since.
    Deliver();
    return buffer_.size();
  }
  size_t Scheduled() const { return scheduled_.size(); }
  const std::vector<ToneEvent>& Tones() const { return tones_; }
  int Beeps() const { return beeps_; }
  const std::string& Reported() const { return reported_; }
  uint64_t IdleWaits() const { return wakesMs_.size(); }
  const std::vector<uint64_t>& Wakes() const { return wakesMs_; }
  const SimOptions& Options() const { return options_; }
  uint8_t Served() const { return servedNode_; }
  const std::vector<PageEvent>& Pages() const { return pageEvents_; }
  const std::vector<std::string>& LogLines() const { return logLines_; }

 private:
  void SetNow(uint64_t us) {
    // Zeroing ClockReuses ends the reading that NowUs handed to the devices, so they do not go on
    // using the old time. A change to nowUs_ elsewhere would miss this.
    nowUs_ = us;
    machine_state::ClockReuses = 0;
  }

  // Keys whose time has come move into the BIOS buffer (15 keys, as on a PC).
  void Deliver() {
    // With 15 keys in the buffer a due key stays scheduled rather than being lost, and moves in on
    // a later call once one has been taken.
    while (!scheduled_.empty() && scheduled_.front().atMs <= NowMs() && buffer_.size() < 15) {
      buffer_.push_back(scheduled_.front().key);
      scheduled_.erase(scheduled_.begin());
    }
  }

  SimOptions options_;
  uint64_t nowUs_;
  std::vector<ScheduledKey> scheduled_;
  std::set<uint64_t> looks_;  // where a test looks: an idle wait ends there at the latest
  uint64_t order_ = 0;
  std::deque<KeyPair> buffer_;
  std::vector<ToneEvent> tones_;
  int beeps_ = 0;
  std::string reported_;
  std::vector<uint64_t> wakesMs_;  // where each idle wait ended
  uint8_t servedNode_ = 0;
  std::vector<PageEvent> pageEvents_;
  std::vector<std::string> logLines_;  // declared before the log that fills it
  SessionLog log_;
};

std::unique_ptr<SimMachine> Current;

SimMachine& Sim() { return *Current; }

}  // namespace

void StartSimMachine(const SimOptions& options) {
  // Power-on: the processor, the 8259 pair and the BIOS as a fresh machine
  // has them, and only the UARTs wired for this run.
  RemoveUarts();
  CpuReset();
  ConfigureBios(BiosModel::At);
  // Destroys the previous machine, so references obtained earlier from Tones, LogLines and the
  // like end here. The new one must exist before PowerOnMachine receives its pointer.
  Current = std::make_unique<SimMachine>(options);
  ClearSettingFailures();
  PowerOnMachine(Current.get());
  ExitChainHead = nullptr;
  // An adapter named in the environment takes precedence over the one in the options, which is
  // then not configured here.
  if (options.environment.count("CHIMEWELL_ADAPTER") == 0) ConfigureAdapter(options.adapter, options.rows);
  ConsoleStartup();
  for (const UartWiring& wiring : options.uarts) InstallUart(wiring);
}

uint64_t NowMs() { return Sim().NowMs(); }
uint64_t NowUs() { return Sim().NowUs(); }
// Moves the clock without servicing devices, unlike RunForUs, which services them at the events it
// passes.
void AdvanceMs(uint64_t ms) { Sim().Advance(ms * 1000); }
void AdvanceUs(uint64_t us) { Sim().Advance(us); }
void RunForUs(uint64_t us) { Sim().Run(us); }
void LookAt(uint64_t atMs) { Sim().LookAt(atMs); }

void ScheduleKey(uint64_t atMs, uint8_t character, uint8_t scanCode) { Sim().Schedule(atMs, {character, scanCode}); }
void ScheduleExtendedKey(uint64_t atMs, uint8_t scanCode) { Sim().Schedule(atMs, {0, scanCode}); }
// With the text "ab", atMs 100 and gapMs 10, the keys arrive at 100 and 110, each with scan code
// 0.
void ScheduleText(uint64_t atMs, const std::string& text, uint64_t gapMs) {
  for (unsigned char c : text) {
    Sim().Schedule(atMs, {c, 0});
    atMs += gapMs;
  }
}
size_t KeysWaiting() { return Sim().Waiting(); }
size_t KeysScheduled() { return Sim().Scheduled(); }

const std::vector<ToneEvent>& Tones() { return Sim().Tones(); }
int Beeps() { return Sim().Beeps(); }

// Catches only the halt; another exception, such as one from a failed test helper, passes through
// to the caller.
int RunUntilHalt(const std::function<void()>& body) {
  try {
    body();
  } catch (const HaltSignal& halt) {
    return halt.exitCode;
  }
  return -1;
}

std::string ScreenRowText(int row) {
  // A cell takes two bytes, the character and then its attribute, and rows count from 1. Row 2
  // therefore starts ScreenColumns * 2 bytes in, and the loop reads the even bytes.
  const uint8_t* memory = VideoMemory(Video().Segment()) + (row - 1) * ScreenColumns * 2;
  std::string text;
  for (int c = 0; c < ScreenColumns; ++c) text += static_cast<char>(memory[2 * c]);
  return text;
}

uint8_t ScreenAttribute(int row, int column) {
  // The final 1 picks the attribute byte: row 1, column 3 is at offset 5, with its character at 4.
  return VideoMemory(Video().Segment())[(row - 1) * ScreenColumns * 2 + (column - 1) * 2 + 1];
}

uint8_t ScreenCharacter(int row, int column) {
  return VideoMemory(Video().Segment())[(row - 1) * ScreenColumns * 2 + (column - 1) * 2];
}

const std::string& ReportedText() { return Sim().Reported(); }
uint64_t IdleWaits() { return Sim().IdleWaits(); }
const std::vector<uint64_t>& IdleWakesMs() { return Sim().Wakes(); }
uint8_t ServedNode() { return Sim().Served(); }
const std::vector<PageEvent>& PageEvents() { return Sim().Pages(); }
const std::vector<std::string>& LogLines() { return Sim().LogLines(); }

}  // namespace platform::sim
