#include "platform/host/host_machine.h"

#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/key_decoder.h"
#include "platform/host/speaker_backend.h"
#include "platform/host/terminal_screen.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/video.h"

namespace platform::host {

namespace {

constexpr uint64_t MsPerDay = 86400000;
// While the door is busy the screen is drawn at most this often.
constexpr uint64_t DrawIntervalMs = 20;

// Set by the signal handlers, acted on at the next machine call.
volatile sig_atomic_t EndingSignal = 0;
volatile sig_atomic_t WindowChanged = 0;
volatile sig_atomic_t Continued = 0;
// Written by the handlers so that a poll() in progress wakes up.
int WakeRead = -1, WakeWrite = -1;

void OnSignal(int signalNumber) {
  int saved = errno;
  if (signalNumber == SIGWINCH)
    WindowChanged = 1;
  else if (signalNumber == SIGCONT)
    Continued = 1;
  else if (EndingSignal == 0)
    EndingSignal = signalNumber;
  if (WakeWrite >= 0) {
    char byte = 0;
    ssize_t ignored = write(WakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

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

// Writes all of it; false when the terminal is gone.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

bool ParseRows(const char* text, int& rows) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 25 || value > MaxScreenRows) return false;
  rows = static_cast<int>(value);
  return true;
}

// Terminals whose keys above F10 follow the VT220: Shift-F1 is F11.
KeyLayout LayoutOf(const char* term) {
  if (term == nullptr) return KeyLayout::Xterm;
  for (const char* prefix : {"rxvt", "linux", "putty", "Eterm", "vt220"})
    if (std::strncmp(term, prefix, std::strlen(prefix)) == 0) return KeyLayout::Vt220Shift;
  return KeyLayout::Xterm;
}

std::string KeyString(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// The terminal's own key strings. Its shifted and control function keys are
// taken only where the entry numbers them twelve to a row (kf13 is Shift-F1);
// an entry that gives kf13 as the VT220's F13 counts ten to a row, and the
// built-in forms read those keys.
void AddTerminfoKeys(KeyDecoder& decoder) {
  char name[8];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(name, sizeof name, "kf%d", i + 1);
    decoder.AddSequence(KeyString(name), {0, static_cast<uint8_t>(scan::F1 + i)});
  }
  std::string kf13 = KeyString("kf13");
  if (!kf13.empty() && kf13 != "\x1b[25~") {
    for (int i = 0; i < 10; ++i) {
      std::snprintf(name, sizeof name, "kf%d", i + 13);
      decoder.AddSequence(KeyString(name), {0, static_cast<uint8_t>(scan::ShiftF1 + i)});
      std::snprintf(name, sizeof name, "kf%d", i + 25);
      decoder.AddSequence(KeyString(name), {0, static_cast<uint8_t>(scan::CtrlF1 + i)});
      std::snprintf(name, sizeof name, "kf%d", i + 49);
      decoder.AddSequence(KeyString(name), {0, static_cast<uint8_t>(scan::AltF1 + i)});
    }
  }
  struct Named {
    const char* capability;
    KeyPair key;
  };
  static const Named named[] = {
      {"khome", {0, scan::Home}},    {"kend", {0, scan::End}},       {"kpp", {0, scan::PageUp}},
      {"knp", {0, scan::PageDown}},  {"kcuu1", {0, scan::Up}},       {"kcud1", {0, scan::Down}},
      {"kcub1", {0, scan::Left}},    {"kcuf1", {0, scan::Right}},    {"kich1", {0, scan::Insert}},
      {"kdch1", {0, scan::Delete}},  {"kcbt", {0, scan::Tab}},       {"kent", {13, scan::Enter}},
  };
  for (const Named& n : named) decoder.AddSequence(KeyString(n.capability), n.key);
}

class HostMachine : public Machine {
 public:
  HostMachine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    startWallMs_ = WallMsSinceMidnight();
    startMonotonicMs_ = MonotonicMs();
  }

  // Everything that can fail on a setting, before the terminal is touched.
  void CheckSettings() {
    const char* rowsSetting = std::getenv("CHIMEWELL_ROWS");
    if (rowsSetting != nullptr && !ParseRows(rowsSetting, rowsOverride_)) {
      std::fprintf(stderr, "chimewell: CHIMEWELL_ROWS=%s is not a number of screen rows from 25 to %d\n",
                   rowsSetting, MaxScreenRows);
      std::exit(2);
    }
    const char* speakerSetting = std::getenv("CHIMEWELL_SPEAKER");
    std::string error;
    speaker_ = OpenSpeaker(speakerSetting ? speakerSetting : "", [this] { RingBell(); }, NowMs(), error);
    if (!speaker_) {
      std::fprintf(stderr, "chimewell: %s\n", error.c_str());
      std::exit(2);
    }
  }

  void SetUp() {
    signal(SIGPIPE, SIG_IGN);
    const char* term = std::getenv("TERM");
    const bool stdoutTerminal = isatty(STDOUT_FILENO) == 1;
    int setupError = 0;
    bool haveEntry = term != nullptr && *term != '\0' &&
                     setupterm(term, stdoutTerminal ? STDOUT_FILENO : STDIN_FILENO, &setupError) == OK;
    if (haveEntry) caps_ = LoadTerminalCaps();
    decoder_ = RebuildDecoder(term, haveEntry);
    if (stdoutTerminal) {
      if (haveEntry && caps_.CanDraw()) {
        drawing_ = true;
      } else {
        std::fprintf(stderr,
                     "chimewell: cannot draw the screen on terminal type \"%s\" (%s); running without the "
                     "local screen\n",
                     term ? term : "", haveEntry ? "it cannot address the cursor" : "no terminfo entry");
      }
    }
    SetUpKeyboard();
    InstallSignals();
    if (drawing_) {
      screen_ = std::make_unique<TerminalScreen>(caps_);
      MeasureTerminal();
      std::string out;
      screen_->Clear(out);
      Send(out);
    }
    if (rowsOverride_ != 0)
      rows_ = rowsOverride_;
    else if (drawing_ && terminalRows_ >= 25 && terminalRows_ <= MaxScreenRows)
      rows_ = terminalRows_;
    else
      rows_ = 25;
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

  uint64_t NowMs() override { return startWallMs_ + (MonotonicMs() - startMonotonicMs_); }

  void DelayMs(unsigned delayMs) override {
    CheckSignals();
    DrawIfChanged();
    const uint64_t end = MonotonicMs() + delayMs;
    for (;;) {
      uint64_t now = MonotonicMs();
      if (now >= end) break;
      WaitFor(false, end - now);
      CheckSignals();
    }
  }

  bool PeekKey(KeyPair& key) override {
    CheckSignals();
    decoder_.Expire(NowMs());
    if (decoder_.HasKey()) {
      key = decoder_.FrontKey();
      return true;
    }
    // A begun sequence or unread bytes: a key waits, and it stays where it is
    // (in the terminal's queue) until the door takes it.
    key = KeyPair{};
    if (decoder_.Pending()) return true;
    if (!keyboardOpen_) return false;
    long waiting = BytesWaiting();
    if (waiting >= 0) return waiting > 0;
    // An input that cannot say how much it holds is read to find out.
    ReadKeyBytes();
    if (decoder_.HasKey()) key = decoder_.FrontKey();
    return decoder_.HasKey() || decoder_.Pending();
  }

  bool TakeKey(KeyPair& key) override {
    CheckSignals();
    decoder_.Expire(NowMs());
    if (!decoder_.HasKey()) ReadKeyBytes();
    return decoder_.TakeKey(key);
  }

  void Tone(unsigned hertz) override { speaker_->Tone(hertz, NowMs()); }
  void ToneOff() override { speaker_->Off(NowMs()); }
  void Beep() override { speaker_->Beep(NowMs()); }

  void Idle() override {
    CheckSignals();
    DrawIfChanged();
    uint64_t now = NowMs();
    uint64_t inDay = now % MsPerDay;
    uint64_t tick = inDay * TicksPerDay / MsPerDay;
    uint64_t nextTickMs = ((tick + 1) * MsPerDay + TicksPerDay - 1) / TicksPerDay;
    uint64_t timeout = nextTickMs > inDay ? nextTickMs - inDay : 1;
    if (decoder_.Pending()) {
      uint64_t deadline = decoder_.DeadlineMs();
      timeout = std::min(timeout, deadline > now ? deadline - now : 0);
    }
    WaitFor(true, std::max<uint64_t>(timeout, 1));
    CheckSignals();
  }

  void Service() override {
    CheckSignals();
    if (!drawing_ || VideoGeneration == drawnGeneration_) return;
    if (MonotonicMs() - lastDrawMs_ >= DrawIntervalMs) Draw();
  }

  int ScreenRows() override { return rows_; }

  void ReportText(const std::string& text) override {
    if (drawing_) return;  // the screen shows it
    std::string utf8 = Cp437TextToUtf8(text);
    WriteAll(STDERR_FILENO, utf8);
  }

  [[noreturn]] void Terminate(int exitCode) override {
    ending_ = true;
    if (drawing_) {
      Draw();
      std::string out;
      screen_->Finish(Image(), out);
      Send(out);
    }
    RestoreKeyboard();
    if (speaker_) speaker_->Close(NowMs());
    std::exit(exitCode);
  }

  // The exit paths that bypass Terminate still leave the terminal usable.
  void RestoreAtExit() {
    if (drawing_ && !ending_) {
      std::string out;
      screen_->Finish(Image(), out);
      Send(out);
    }
    RestoreKeyboard();
  }

 private:
  KeyDecoder RebuildDecoder(const char* term, bool haveEntry) {
    KeyDecoder decoder(LayoutOf(term));
    if (haveEntry) AddTerminfoKeys(decoder);
    return decoder;
  }

  void SetUpKeyboard() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return;
    keyboardTerminal_ = isatty(STDIN_FILENO) == 1;
    if (keyboardTerminal_ || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      keyboardOpen_ = true;
      keyboardPollable_ = true;
    } else if (S_ISREG(st.st_mode)) {
      keyboardOpen_ = true;  // a file of keys: always readable, so never waited on
    }
    // /dev/null and the like: no keyboard.
    if (keyboardTerminal_ && tcgetattr(STDIN_FILENO, &savedModes_) == 0) {
      haveSavedModes_ = true;
      ApplyRawModes();
    }
  }

  void ApplyRawModes() {
    if (!haveSavedModes_) return;
    termios raw = savedModes_;
    // Every key reaches the door as typed: no echo, no line editing, Ctrl-C,
    // Ctrl-Z, Ctrl-S and Ctrl-Q are keys. Output processing stays as it was;
    // the drawing never relies on it.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | INPCK | PARMRK));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: keys typed ahead stay in the queue.
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  void RestoreKeyboard() {
    if (haveSavedModes_) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes_);
  }

  void InstallSignals() {
    int fds[2];
    if (pipe(fds) == 0) {
      for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      WakeRead = fds[0];
      WakeWrite = fds[1];
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGCONT}) sigaction(s, &action, nullptr);
  }

  void CheckSignals() {
    if (EndingSignal != 0 && !ending_) {
      ending_ = true;
      Halt(128 + EndingSignal);
    }
    if (Continued) {
      Continued = 0;
      ApplyRawModes();  // whoever stopped us may have changed the modes
      if (drawing_) Redraw();
    }
    if (WindowChanged) {
      WindowChanged = 0;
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
    drawnGeneration_ = VideoGeneration;
    lastDrawMs_ = MonotonicMs();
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
    image.monochrome = v.mode == 7;
    image.cursorRow = v.cursorRow;
    image.cursorColumn = v.cursorColumn;
    bool split = (v.cursorStart & 0x1F) > (v.cursorEnd & 0x1F);
    // An EGA or VGA shows no cursor whose start line lies below its end line.
    bool egaClass = v.adapter == AdapterModel::Ega || v.adapter == AdapterModel::EgaMono ||
                    v.adapter == AdapterModel::Vga || v.adapter == AdapterModel::Mcga;
    image.cursorShown = !v.CursorHidden() && !(split && egaClass);
    return image;
  }

  void Draw() {
    if (!drawing_) return;
    std::string out;
    screen_->Render(Image(), out);
    Send(out);
    drawnGeneration_ = VideoGeneration;
    lastDrawMs_ = MonotonicMs();
  }

  void DrawIfChanged() {
    if (drawing_ && VideoGeneration != drawnGeneration_) Draw();
  }

  void Send(const std::string& out) {
    if (out.empty() || !drawing_) return;
    if (!WriteAll(STDOUT_FILENO, out)) drawing_ = false;  // the terminal went away
  }

  void RingBell() {
    if (drawing_) {
      std::string out = caps_.bellText.empty() ? std::string("\a") : caps_.bellText;
      Send(out);
    } else if (isatty(STDERR_FILENO) == 1) {
      WriteAll(STDERR_FILENO, "\a");
    }
  }

  long BytesWaiting() {
    int count = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0) return -1;
    return count;
  }

  // Reads the keyboard one byte at a time, only until one key is decoded, so
  // the keys after it stay unread.
  void ReadKeyBytes() {
    while (keyboardOpen_ && !decoder_.HasKey()) {
      long waiting = BytesWaiting();
      if (waiting == 0) break;
      if (waiting < 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      unsigned char byte;
      ssize_t n = read(STDIN_FILENO, &byte, 1);
      if (n == 1) {
        decoder_.Feed(byte, NowMs());
      } else if (n == 0) {
        CloseKeyboard();
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        CloseKeyboard();
      }
    }
    decoder_.Expire(NowMs());
  }

  // The input ended: what was begun is resolved, and it is never waited on again.
  void CloseKeyboard() {
    keyboardOpen_ = false;
    decoder_.Flush();
  }

  // Sleeps until the time is up, a signal arrives or (when asked) a key
  // arrives; it reads no key.
  void WaitFor(bool keys, uint64_t timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    if (WakeRead >= 0) fds[count++] = {WakeRead, POLLIN, 0};
    int keyIndex = -1;
    // Bytes already waiting are the door's to take: waiting on them would spin.
    if (keys && keyboardOpen_ && keyboardPollable_ && BytesWaiting() == 0) {
      keyIndex = static_cast<int>(count);
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    int timeout = static_cast<int>(std::min<uint64_t>(timeoutMs, 60000));
    int ready = poll(fds, count, timeout);
    if (ready <= 0) return;
    if (WakeRead >= 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (read(WakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (keyIndex >= 0 && fds[keyIndex].revents != 0 && BytesWaiting() == 0) {
      // Readable with nothing to read: the writer closed the pipe or the
      // terminal hung up.
      CloseKeyboard();
    }
  }

  std::vector<std::string> arguments_;
  uint64_t startWallMs_ = 0, startMonotonicMs_ = 0;
  int rowsOverride_ = 0, rows_ = 25;
  std::unique_ptr<SpeakerBackend> speaker_;

  TerminalCaps caps_;
  std::unique_ptr<TerminalScreen> screen_;
  bool drawing_ = false;
  int terminalRows_ = 25, terminalColumns_ = 80;
  uint32_t drawnGeneration_ = 0;
  uint64_t lastDrawMs_ = 0;

  KeyDecoder decoder_;
  bool keyboardOpen_ = false, keyboardPollable_ = false, keyboardTerminal_ = false;
  termios savedModes_{};
  bool haveSavedModes_ = false;
  bool ending_ = false;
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
  InstallMachine(&machine);
}

}  // namespace platform::host
