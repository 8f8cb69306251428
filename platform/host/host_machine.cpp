#include "platform/host/host_machine.h"
#include "platform/host/monotonic.h"
#include "platform/host/write_all.h"

#include <curses.h>
#include <errno.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <term.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host/attached_consoles.h"
#include "platform/host/cp437.h"
#include "platform/host/keyboard.h"
#include "platform/host/lines/host_lines.h"
#include "platform/host/log_writer.h"
#include "platform/host/plain_screen.h"
#include "platform/host/signals.h"
#include "platform/host/speaker_backend.h"
#include "platform/host/terminal_screen.h"
#include "platform/machine.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"
#include "platform/power_on.h"
#include "platform/process.h"
#include "platform/session_log.h"
#include "platform/settings.h"

namespace platform::host {

namespace {

// While the door is busy the screen is looked at, and drawn, at most this often.
constexpr uint64_t DrawIntervalMs = 20;
// While the door is busy (no wait for this long, by the coarse clock) the
// keyboard and the lines are still looked at, so that a key or a caller's
// byte is not left unseen.
constexpr uint64_t BusyLookMs = 10;
// At the end, how long the UARTs get to send what they still hold (sixteen
// characters at 110 baud take 1.5 s).
constexpr uint64_t UartsSendMs = 2000;
// While it is busy the machine's Service runs once in this many calls: it
// looks at the signals and asks the coarse clock for the busy look and the
// drawing interval.
constexpr unsigned DrawLookCalls = 16;
// The clock is read for real once in this many reads (HostMachine::NowUs).
constexpr unsigned ClockReadCalls = 32;
// How late the door may be woken for a UART's event without its paced line
// losing the time (Machine::LateServiceAllowanceUs): a busy host leaves it
// unscheduled now and then, for several milliseconds under load.
constexpr uint64_t LateServiceUs = 10000;
// A wait for a UART's event ends this long after it, well within that
// allowance: a paced line at 115200 baud has a dozen frames served in one
// wake and sent in one write, not a wake and a write for each (87 us apart).
constexpr uint64_t DeviceEventGatherUs = 1000;
static_assert(DeviceEventGatherUs < LateServiceUs / 2, "the wake's own lateness needs the rest");

// Milliseconds since the last local midnight, now.
uint64_t WallMsSinceMidnight() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm local;
  localtime_r(&seconds, &local);
  uint64_t secondsToday = static_cast<uint64_t>(local.tm_hour) * 3600 + static_cast<uint64_t>(local.tm_min) * 60 +
                          static_cast<uint64_t>(std::min(local.tm_sec, 59));
  return secondsToday * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Decimal digits only, at most maxDigits of them, from least to most;
// value is set only when the text is all that.
bool ParseDigits(const std::string& text, size_t maxDigits, int least, int most, int& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  int parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + (c - '0');
  }
  if (parsed < least || parsed > most) return false;
  value = parsed;
  return true;
}

// The node number the door is started with, read as the door reads it
// (decimal, 1 to 255), so that it can be served before the door starts.
bool ParseNodeArgument(const std::string& text, int& node) { return ParseDigits(text, 3, 1, 255, node); }

// CHIMEWELL_ROWS: decimal digits only, 25 to MaxScreenRows.
bool ParseRows(const std::string& text, int& rows) { return ParseDigits(text, 2, 25, MaxScreenRows, rows); }

class HostMachine : public Machine {
 public:
  HostMachine(int argc, char** argv)
      : keyboard_([this] { return NowMs(); }),
        consoles_([this] { return Image(); }, [this](const std::string& text) { Say(text); }) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    startWallMs_ = WallMsSinceMidnight();
    startMonotonicUs_ = MonotonicUs();
  }

  // The settings the host reads itself. A bad one is held to stop start-up
  // (platform/settings.h) and its default serves until the door shows it.
  void CheckSettings() {
    const std::string rows = EnvironmentValue("CHIMEWELL_ROWS");
    if (!rows.empty() && !ParseRows(rows, rowsOverride_))
      RejectSetting("CHIMEWELL_ROWS", rows, "25 to " + std::to_string(MaxScreenRows));
    const std::string speaker = EnvironmentValue("CHIMEWELL_SPEAKER");
    std::string problem;
    if (!SpeakerSettingWellFormed(speaker)) {
      RejectSetting("CHIMEWELL_SPEAKER", speaker, SpeakerSettingForms);
    } else {
      speaker_ = OpenSpeaker(speaker, [this] { RingBell(); }, NowMs(), problem);
      if (!speaker_) SettingFailed("CHIMEWELL_SPEAKER", speaker, problem);
    }
    if (!speaker_) speaker_ = OpenSpeaker("none", {}, NowMs(), problem);
    const std::string logText = EnvironmentValue("CHIMEWELL_LOG");
    LogSetting logSetting;
    if (!ParseLogSetting(logText, logSetting)) {
      RejectSetting("CHIMEWELL_LOG", logText, LogSettingForms);
      logSetting = LogSetting{};  // the refusal itself goes to the default
    }
    logWriter_ = std::make_unique<LogWriter>(logSetting, [this](const std::string& text) { Say(text); });
    log_ = std::make_unique<SessionLog>(
        [this](LogSeverity severity, const std::string& line) { logWriter_->Write(severity, line); }, Argument(1));
  }

  void SetUp() {
    IgnoreBrokenPipe();
    InstallSignals();
    // The lines first: waiting for a caller says so on the terminal, before
    // the door's screen takes it.
    OpenLines();
    if (EndingSignal() != 0 || HangUpPending()) {
      // Stopped while waiting for a caller: nothing else was touched yet
      // but the node's console socket.
      consoles_.Close();
      const int signal = EndingSignal() != 0 ? EndingSignal() : SIGHUP;
      log_->SignalEnding(signal);
      log_->Ended(128 + signal, NowMs());
      lines_.Finish();
      if (speaker_) speaker_->Close(NowMs());
      SayHeld();
      std::exit(128 + signal);
    }
    const char* term = std::getenv("TERM");
    // A caller on standard output leaves the console headless.
    const bool stdoutTerminal = isatty(STDOUT_FILENO) == 1 && !lines_.UsesDescriptor(STDOUT_FILENO);
    int setupError = 0;
    bool haveEntry = term != nullptr && *term != '\0' &&
                     setupterm(term, stdoutTerminal ? STDOUT_FILENO : STDIN_FILENO, &setupError) == OK;
    if (haveEntry) caps_ = LoadTerminalCaps();
    keyboard_.LoadKeys(term, haveEntry);
    if (stdoutTerminal) {
      if (haveEntry && caps_.CanDraw()) {
        drawing_ = true;
      } else {
        // Lines of text still work where the cursor cannot be placed.
        plain_ = true;
        std::string why = haveEntry ? "cannot address the cursor" : "has no terminfo entry";
        WriteAll(STDOUT_FILENO,
                 "chimewell: terminal \"" + std::string(term ? term : "") + "\" " + why + "; showing plain lines\r\n");
      }
    }
    if (drawing_) SetTerminalRestoreText(caps_.cursorNormal + caps_.exitAttributes);
    // Standard input that carries the caller is no keyboard.
    if (!lines_.UsesDescriptor(STDIN_FILENO)) keyboard_.Open();
    // What ends a wait; the console socket adds its own here.
    wakeSources_.Add(SignalWakeSource());
    wakeSources_.Add(keyboard_.Source());
    AddLineSources();
    wakeSources_.Add(consoles_.Source());
    if (drawing_) {
      screen_ = std::make_unique<TerminalScreen>(caps_);
      MeasureTerminal();
      std::string out;
      screen_->Clear(out);
      Send(out);
      // The first screen is drawn when the door first waits (after its
      // caller's bytes have left), or at the interval if it is busy so long.
      lastLookMs_ = CoarseMonotonicMs();
    }
    if (rowsOverride_ != 0)
      rows_ = rowsOverride_;
    else if (drawing_ && terminalRows_ >= 25 && terminalRows_ <= MaxScreenRows)
      rows_ = terminalRows_;
    else
      rows_ = 25;
    lastWaitMs_ = CoarseMonotonicMs();
  }

  int ArgumentCount() override { return static_cast<int>(arguments_.size()); }
  std::string Argument(int index) override {
    if (index < 1 || index > ArgumentCount()) return {};
    return arguments_[static_cast<size_t>(index - 1)];
  }
  std::string EnvironmentValue(const char* name) override {
    const char* value = std::getenv(name);
    return value ? value : "";
  }

  // The reading the devices share (MachineNowUs), also before the machine is
  // installed (the lines open first).
  uint64_t NowMs() override {
    if (machine_state::ClockReuses == 0) return FreshNowUs() / 1000;
    --machine_state::ClockReuses;
    return machine_state::ClockUs / 1000;
  }
  // While the door is busy the clock is asked at every register access of
  // the serial handler, a few in each hundred nanoseconds: it is read once in
  // ClockReadCalls reads (MachineNowUs answers the others), which keeps it
  // within a microsecond or so, far finer than the UARTs' shortest event (a
  // frame at 115200 baud, 87 us). A wait or a drawing has it read afresh.
  uint64_t NowUs() override { return FreshNowUs(); }
  // The clock read now, for the length of a wait.
  uint64_t FreshNowUs() {
    const uint64_t now = startWallMs_ * 1000 + (MonotonicUs() - startMonotonicUs_);
    TakeClockReading(now, ClockReadCalls - 1);
    return now;
  }

  uint64_t LateServiceAllowanceUs() override { return LateServiceUs; }

  // The UARTs run through a delay, as they do on a PC: they wake it at their
  // events, and their interrupts are taken on the way.
  void DelayMs(unsigned delayMs) override {
    CheckSignals();
    lines_.Flush();  // the caller's bytes before the sysop's screen
    DrawIfChanged();
    const uint64_t end = MonotonicUs() + uint64_t{delayMs} * 1000;
    for (;;) {
      uint64_t now = MonotonicUs();
      if (now >= end) break;
      Wait(WaitKind::Delay, UsToDeviceEvent(end - now));
      CheckSignals();
      ServiceDevices();
    }
  }

  // The keyboard buffer holds the terminal's keys and the attached consoles'.
  bool PeekKey(KeyPair& key) override {
    CheckSignals();
    return keyboard_.Peek(key) || consoles_.PeekKey(key);
  }

  bool TakeKey(KeyPair& key) override {
    CheckSignals();
    return keyboard_.Take(key) || consoles_.TakeKey(key);
  }

  void Tone(unsigned hertz) override {
    speaker_->Tone(hertz, NowMs());
    consoles_.Tone(hertz);
  }
  void ToneOff() override {
    speaker_->Off(NowMs());
    consoles_.Tone(0);
  }
  void Beep() override {
    speaker_->Beep(NowMs());
    consoles_.Beep();
  }

  void ServeNode(uint8_t node) override { consoles_.Serve(node); }
  void PageStarted(const std::string& reason) override { consoles_.PageStarted(reason); }
  void PageEnded(PageOutcome outcome) override { consoles_.PageEnded(outcome); }

  void Idle(uint64_t untilMs) override {
    CheckSignals();
    // The caller's bytes leave before the sysop's screen is drawn: at start
    // the logo is not held back by the first whole screen.
    lines_.Flush();
    DrawIfChanged();
    if (!headlessNoted_) NoteHeadlessConsole();
    uint64_t nowUs = FreshNowUs();
    if (lines_.PollsModemInputs()) untilMs = std::min(untilMs, NextTickMs(nowUs / 1000));
    uint64_t timeout = untilMs * 1000 > nowUs ? untilMs * 1000 - nowUs : 0;
    if (keyboard_.Pending()) {
      uint64_t deadline = keyboard_.DeadlineMs() * 1000;
      timeout = std::min(timeout, deadline > nowUs ? deadline - nowUs : 0);
    }
    Wait(WaitKind::Idle, std::max<uint64_t>(UsToDeviceEvent(timeout), 1));
    CheckSignals();
  }

  // Once in DrawLookCalls calls.
  void Service() override {
    machine_state::ServiceCountdown = DrawLookCalls;
    CheckSignals();
    const uint64_t now = CoarseMonotonicMs();
    if (now - lastWaitMs_ >= BusyLookMs) Wait(WaitKind::Idle, 0);
    if (consoles_.Attached()) consoles_.ScreenChanged(now, DrawIntervalMs);
    if (!Shown()) return;
    if (now - lastLookMs_ < DrawIntervalMs) return;
    lastLookMs_ = now;
    DrawIfChanged();
  }

  int ScreenRows() override { return rows_; }

  SessionLog* Log() override { return log_.get(); }

  void ReportText(const std::string& text) override {
    if (Shown()) return;  // the terminal shows it
    std::string utf8 = Cp437TextToUtf8(text);
    WriteAll(STDERR_FILENO, utf8);
  }

  [[noreturn]] void Terminate(int exitCode) override {
    ending_ = true;
    log_->Ended(exitCode, NowMs());
    consoles_.ScreenChanged(MonotonicMs(), 0);
    consoles_.Close();
    if (drawing_) {
      Draw();
      std::string out;
      screen_->Finish(Image(), out);
      Send(out);
    } else if (plain_) {
      Draw();
      std::string out;
      plainScreen_.Finish(out);
      Send(out);
    }
    keyboard_.Restore();
    LetUartsSend();
    lines_.Finish();
    SayHeld();
    if (speaker_) speaker_->Close(NowMs());
    std::exit(exitCode);
  }

  // Each COM port with a line gets its UART, as the setting says; the
  // others have none.
  void WireUarts() {
    for (int com = 1; com <= ComPortCount; ++com)
      if (lines_.Line(com) != nullptr) InstallUart(lines_.Wiring(com));
  }

  // The exit paths that bypass Terminate still leave the terminal usable.
  void RestoreAtExit() {
    if (!ending_) consoles_.Close();
    if (!ending_) {
      std::string out;
      if (drawing_) screen_->Finish(Image(), out);
      if (plain_) plainScreen_.Finish(out);
      Send(out);
    }
    keyboard_.Restore();
    lines_.Finish();
    SayHeld();
  }

  // The door waits for a key, and nothing can send one: no terminal, no
  // keys left on standard input, no caller's line. Said once, at the first
  // wait that finds it so, rather than sitting silent until the inactivity
  // limit ends the session.
  void NoteHeadlessConsole() {
    if (Shown() || keyboard_.Readable() || CallerLineSet()) {
      // Keys may still come (until standard input ends).
      if (Shown() || CallerLineSet()) headlessNoted_ = true;
      return;
    }
    headlessNoted_ = true;
    std::string node = Argument(1);
    // A console attached to the node's socket still brings the sysop's keys.
    const int served = consoles_.ServedNode();
    WriteAll(STDERR_FILENO,
             "chimewell: node " + node +
                 ": the local console is headless (standard input and output are not a terminal) and no caller "
                 "is on a line, so " +
                 (served != 0 ? std::string("keys reach the door only from an attached console")
                              : std::string("no key can reach the door")) +
                 "; it ends after 300 seconds without one.\n" + WaysToReachTheConsole(node, served));
  }

  // How a sysop reaches a headless node's console.
  static std::string WaysToReachTheConsole(const std::string& node, int served) {
    std::string ways = "chimewell: to reach it, ";
    if (served != 0) ways += "attach a console (chimewell-console " + std::to_string(served) + "), ";
    return ways + "run the door on a terminal (SYSTEM=... chimewell " + node +
           " in a terminal window) or put the caller on a line (CHIMEWELL_COM1).\n";
  }

  // A caller's line is wired: keys may come from the caller.
  bool CallerLineSet() const { return lines_.Any(); }

  // Said once, on the terminal, before the door's first screen: a terminal
  // smaller than that screen shows only part of it.
  void NoteSmallTerminal() {
    if (!drawing_ || (terminalColumns_ >= ScreenColumns && terminalRows_ >= rows_)) return;
    std::string out;
    screen_->ShowNotice(Image(), std::min(terminalRows_, rows_) - 1,
                        "chimewell: the screen is " + std::to_string(ScreenColumns) + "x" + std::to_string(rows_) +
                            ", this terminal " + std::to_string(terminalColumns_) + "x" +
                            std::to_string(terminalRows_) + ": the rest is cut off",
                        out);
    Send(out);
  }

 private:
  // A PC's UARTs go on sending what they hold after the program has ended:
  // so do these, for a moment at most, before the lines are given back.
  void LetUartsSend() {
    const uint64_t end = MonotonicUs() + UartsSendMs * 1000;
    ServiceDevices();
    while (UartsSending()) {
      uint64_t now = MonotonicUs();
      if (now >= end) break;
      Wait(WaitKind::Delay, UsToDeviceEvent(end - now));
      ServiceDevices();
    }
  }

  // Every CHIMEWELL_COMn that is set gets its line, or start-up is to stop.
  void OpenLines() {
    StartWait wait;
    wait.stop = [] { return EndingSignal() != 0 || HangUpPending() || SettingFailurePending(); };
    wait.wakeFd = SignalWakeSource().watch(WaitKind::Idle).fd;
    wait.say = [](const std::string& text) { std::fprintf(stderr, "chimewell: %s\n", text.c_str()); };
    // The node is listed, and may be watched, while its caller is awaited.
    wait.waiting = [this] {
      int node = 0;
      if (ParseNodeArgument(Argument(1), node)) consoles_.ServeWhileWaiting(node);
    };
    WakeSource socket = consoles_.Source();
    wait.serviceFd = [socket] { return socket.watch(WaitKind::Idle).fd; };
    wait.service = [socket] { socket.woken(POLLIN); };
    LineFailure failure;
    if (lines_.Open([this](const char* name) { return EnvironmentValue(name); }, wait, failure)) return;
    if (failure.malformed)
      RejectSetting(failure.name.c_str(), failure.value, failure.text);
    else if (!failure.text.empty())  // empty: the wait was given up, the run ends anyway
      SettingFailed(failure.name.c_str(), failure.value, failure.text);
  }

  // Each line wakes the wait when the caller sends, when it can take more
  // of what was gathered, and when it hangs up.
  void AddLineSources() {
    for (int com = 1; com <= ComPortCount; ++com) {
      HostLine* line = lines_.Line(com);
      if (line == nullptr) continue;
      wakeSources_.Add({[line](WaitKind) { return WakeSource::Watch{line->ReadFd(), line->ReadEvents()}; },
                        [line](short revents) { line->ReadWoken(revents); }});
      wakeSources_.Add({[line](WaitKind) { return WakeSource::Watch{line->WriteFd(), line->WriteEvents()}; },
                        [line](short revents) { line->WriteWoken(revents); }});
    }
  }

  // Microseconds to the next UART event (a frame's end, the FIFO's
  // time-out) and the gathering after it; longest when none comes sooner.
  uint64_t UsToDeviceEvent(uint64_t longest) {
    uint64_t event = NextUartEventUs();
    if (event == ~0ull) return longest;
    event += DeviceEventGatherUs;
    uint64_t now = FreshNowUs();
    return event > now ? std::min(longest, event - now) : 0;
  }

  // The door waits: what it sent leaves now, so echo is immediate.
  void Wait(WaitKind kind, uint64_t timeoutUs) {
    lines_.Flush();
    wakeSources_.Wait(kind, timeoutUs);
    machine_state::ClockReuses = 0;
    lastWaitMs_ = CoarseMonotonicMs();
  }

  void CheckSignals() {
    if (EndingSignal() != 0 && !ending_) {
      ending_ = true;
      log_->SignalEnding(EndingSignal());
      Halt(128 + EndingSignal());
    }
    if (TakeHangUp() && !ending_) {
      // A BBS signals its caller's hang-up: on a remote session the carrier
      // is gone and the door ends as for any lost carrier, through its
      // orderly shutdown. Otherwise a hang-up ends the program.
      if (lines_.RemoteSession()) {
        lines_.DropCarrier();
      } else {
        ending_ = true;
        log_->SignalEnding(SIGHUP);
        Halt(128 + SIGHUP);
      }
    }
    if (TakeContinued()) {
      keyboard_.ApplyRawModes();  // whoever stopped us may have changed the modes
      if (drawing_) Redraw();
    }
    if (TakeWindowChanged()) {
      if (drawing_) Redraw();
    }
  }

  // The terminal shows something else now: clear it and draw every cell.
  void Redraw() {
    MeasureTerminal();
    std::string out;
    screen_->Clear(out);
    screen_->Render(Image(), out);
    Send(out);
    lastLookMs_ = CoarseMonotonicMs();
  }

  void MeasureTerminal() {
    winsize size{};
    int rows = 0, width = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      width = size.ws_col;
    } else {
      rows = tigetnum("lines");
      width = tigetnum("cols");
    }
    terminalRows_ = rows > 0 ? rows : 25;
    terminalColumns_ = width > 0 ? width : 80;
    screen_->Resize(terminalRows_, terminalColumns_);
  }

  ScreenImage Image() const {
    const VideoState& v = Video();
    ScreenImage image;
    image.cells = VideoMemory(v.Segment());
    image.rows = v.rows;
    image.monochrome = v.Monochrome();
    image.cursorRow = v.cursorRow;
    image.cursorColumn = v.cursorColumn;
    image.cursorShown = v.CursorShown();
    return image;
  }

  void Draw() {
    if (!Shown()) return;
    std::string out;
    if (drawing_)
      screen_->Render(Image(), out);
    else
      plainScreen_.Render(Image(), {WindowLeft(), WindowTop(), WindowRight(), WindowBottomRow()}, WindowScrolls(),
                          out);
    Send(out);
    machine_state::ClockReuses = 0;
    lastLookMs_ = CoarseMonotonicMs();
  }

  // The display finds what changed by comparing with what it last drew, so
  // no writer of video memory has to say it wrote. Looked at when the door
  // may have drawn: before each wait and, while it is busy, at the interval.
  void DrawIfChanged() {
    consoles_.ScreenChanged(MonotonicMs(), 0);
    // Plain lines compare row by row as they render.
    if ((drawing_ && screen_->Differs(Image())) || plain_) Draw();
  }

  // The door's screen reaches the terminal, drawn or as plain lines.
  bool Shown() const { return drawing_ || plain_; }

  // A message of the host's own for the sysop: on standard error, or, while
  // the terminal shows the door's screen, after the door has ended.
  void Say(const std::string& text) {
    if (Shown())
      heldMessages_ += text;
    else
      WriteAll(STDERR_FILENO, text);
  }
  void SayHeld() {
    if (heldMessages_.empty()) return;
    WriteAll(STDERR_FILENO, "\r\n" + heldMessages_);
    heldMessages_.clear();
  }

  void Send(const std::string& out) {
    if (out.empty() || !Shown()) return;
    if (!WriteAll(STDOUT_FILENO, out)) drawing_ = plain_ = false;  // the terminal went away
  }

  void RingBell() {
    if (drawing_) {
      std::string out = caps_.bellText.empty() ? std::string("\a") : caps_.bellText;
      Send(out);
    } else if (plain_) {
      Send("\a");
    } else if (isatty(STDERR_FILENO) == 1) {
      WriteAll(STDERR_FILENO, "\a");
    }
  }

  std::vector<std::string> arguments_;
  uint64_t startWallMs_ = 0, startMonotonicUs_ = 0;
  int rowsOverride_ = 0, rows_ = 25;
  std::unique_ptr<SpeakerBackend> speaker_;
  std::unique_ptr<LogWriter> logWriter_;
  std::unique_ptr<SessionLog> log_;

  TerminalCaps caps_;
  std::unique_ptr<TerminalScreen> screen_;
  bool drawing_ = false;
  bool plain_ = false;  // a terminal without cursor addressing: lines of text
  PlainScreen plainScreen_;
  int terminalRows_ = 25, terminalColumns_ = 80;
  uint64_t lastLookMs_ = 0;  // coarse clock

  HostKeyboard keyboard_;
  HostLines lines_;
  AttachedConsoles consoles_;
  std::string heldMessages_;
  WakeSources wakeSources_;
  uint64_t lastWaitMs_ = 0;  // coarse clock
  bool ending_ = false;
  bool headlessNoted_ = false;
};

HostMachine* Host = nullptr;

void RestoreHostAtExit() {
  if (Host != nullptr) Host->RestoreAtExit();
}

}  // namespace

void InstallHostMachine(int argc, char** argv) {
  static HostMachine machine(argc, argv);
  machine.CheckSettings();
  machine.SetUp();
  Host = &machine;
  std::atexit(RestoreHostAtExit);
  PowerOnMachine(&machine);
  machine.WireUarts();  // the model reads the machine's clock
  // A paced line at 115200 baud ends a frame every 87 us; the kernel's
  // usual 50 us of slack on each wait would let the wait end in the next.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  machine.NoteSmallTerminal();
}

}  // namespace platform::host
