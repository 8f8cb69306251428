// chimewell-console: the sysop's terminal attached to a running node's local
// console, or the list of running nodes.
//
//   chimewell-console N        attach to node N (Ctrl-] detaches)
//   chimewell-console --list   the running nodes and what they do

#include <curses.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <term.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/console_protocol.h"
#include "platform/host/monotonic.h"
#include "platform/host/program_version.h"
#include "platform/host/write_all.h"
#include "platform/host/console_socket.h"
#include "platform/host/cp437.h"
#include "platform/host/keyboard.h"
#include "platform/host/signals.h"
#include "platform/host/speaker_backend.h"
#include "platform/host/terminal_screen.h"
#include "platform/host/wake_sources.h"

namespace {

using namespace platform::host;
using namespace platform::host::console;
using platform::KeyPair;

constexpr uint8_t DetachKey = 0x1D;  // Ctrl-]
// A busy door changes its screen often; the terminal is drawn at most this often.
constexpr uint64_t DrawIntervalMs = 20;

const char* const Usage =
    "usage: chimewell-console N         attach this terminal to node N's console (Ctrl-] detaches)\n"
    "       chimewell-console --list    list the running nodes\n"
    "       chimewell-console --version the version\n"
    "See chimewell-console(1).\n";

// Sends one whole frame; false means the write failed, which callers other than Greet take as a
// door that is gone.
bool SendFrame(int fd, uint8_t type, const std::string& payload = {}) {
  std::string bytes;
  AppendFrame(bytes, type, payload);
  return WriteAll(fd, bytes);
}

// Accepts 1 to 255 in plain digits and leaves node untouched otherwise. The limit of three
// characters keeps value at 999 or less, so the sum cannot overflow; "007" gives 7, while "256"
// and "+5" are turned down.
bool ParseNode(const char* text, int& node) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 3) return false;
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
  }
  if (value < 1 || value > 255) return false;
  node = value;
  return true;
}

// Every byte as its glyph: a caller's name can hold nothing the terminal obeys.
std::string Shown(const std::string& cp437, size_t width) {
  std::string utf8;
  // Each byte becomes one glyph, so counting bytes also counts columns: a 10-byte name at width 35
  // gets 25 blanks, and a longer name is cut at 35.
  size_t n = std::min(cp437.size(), width);
  for (size_t i = 0; i < n; ++i) AppendCp437Utf8(static_cast<uint8_t>(cp437[i]), utf8);
  for (size_t i = n; i < width; ++i) utf8 += ' ';
  return utf8;
}

// Why a door refused: its own words (a full node), shown as glyphs, else
// the peer check's.
std::string Refusal(const std::string& payload) {
  if (payload.empty()) return "only the door's own user and root may attach";
  return Shown(payload, payload.size());
}

// The node's status, or false when its door does not answer.
bool AskStatus(const std::string& dir, int node, StatusReport& status) {
  std::string error;
  int fd = ConnectToNode(dir, node, error);
  if (fd < 0) return false;
  // A door that accepts the connection but stays silent must not hang the whole list, so each read
  // gives up after two seconds.
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool got = false;
  if (SendFrame(fd, FrameList)) {
    FrameReader reader;
    char buffer[512];
    // A frame may arrive in pieces or behind frames of other types, so bytes are fed one by one
    // until a status decodes. End of file, a timeout or an error ends the loop with got still
    // false.
    for (ssize_t n; !got && (n = read(fd, buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < n && !got; ++i)
        if (reader.Feed(static_cast<uint8_t>(buffer[i])) && reader.Type() == FrameStatus)
          got = DecodeStatus(reader.Payload(), status);
  }
  close(fd);
  return got;
}

int List() {
  std::string dir = RunDirectory();
  std::vector<StatusReport> running;
  for (int node : SocketNodes(dir)) {
    StatusReport status;
    if (AskStatus(dir, node, status)) running.push_back(status);
  }
  if (running.empty()) {
    std::printf("No node is running (%s).\n", dir.c_str());
    return 0;
  }
  std::printf("Node  Caller                               Line    Doing   Left   Page\n");
  for (const StatusReport& s : running) {
    // Chat takes precedence when both flags are set.
    const char* doing = s.chat ? "chat" : s.paging ? "paging" : "prompt";
    int minutes = s.secondsLeft / 60, seconds = s.secondsLeft % 60;
    // Time that has run out shows as 0:00, since a negative count would leave a negative
    // remainder; 3599 seconds show as 59:59.
    if (s.secondsLeft < 0) minutes = seconds = 0;
    std::string line = std::to_string(s.node);
    line.resize(6, ' ');
    line += Shown(s.caller, 35) + "  ";
    line += s.remote ? "remote  " : "local   ";
    // Pads the word to eight columns. A word longer than eight characters would wrap the unsigned
    // subtraction, so a new one must fit.
    line += std::string(doing) + std::string(8 - std::strlen(doing), ' ');
    char left[16];
    std::snprintf(left, sizeof left, "%3d:%02d ", minutes, seconds);
    line += left;
    line += s.pagePending ? "waiting" : "-";
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// The speaker of this console: CHIMEWELL_SPEAKER, else the bell for a sysop
// over SSH and the machine's own default otherwise.
std::string SpeakerSetting() {
  const char* set = std::getenv("CHIMEWELL_SPEAKER");
  // A variable that is set but empty counts as not set.
  if (set != nullptr && *set != '\0') return set;
  if (std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr) return "bell";
  return "";
}

// One attached session. Run does the checks that can fail, then loops: the door's frames update
// screen_copy_ through ReadDoor and Handle, Draw paints that copy, and TypeKeys sends keys back.
// Any of them ends the loop by putting a reason into ending_.
class Console {
 public:
  explicit Console(int node) : node_(node), keyboard_(MonotonicMs) {}

  int Run() {
    std::string dir = RunDirectory();
    std::string error;
    socket_ = ConnectToNode(dir, node_, error);
    if (socket_ < 0) {
      std::fprintf(stderr, "chimewell-console: %s\n", error.c_str());
      return 1;
    }
    if (!Greet()) return 1;
    if (!isatty(STDOUT_FILENO)) {
      std::fprintf(stderr, "chimewell-console: standard output is not a terminal\n");
      return 1;
    }
    const char* term = std::getenv("TERM");
    int setupError = 0;
    // With an error pointer given, setupterm returns a failure; without one it would print its own
    // message and exit the process.
    bool haveEntry = term != nullptr && *term != '\0' && setupterm(term, STDOUT_FILENO, &setupError) == OK;
    TerminalCaps caps;
    if (haveEntry) caps = LoadTerminalCaps();
    if (!haveEntry || !caps.CanDraw()) {
      std::fprintf(stderr, "chimewell-console: cannot draw on terminal type \"%s\"\n", term ? term : "");
      return 1;
    }
    std::string setting = SpeakerSetting();
    if (!SpeakerSettingWellFormed(setting)) {
      std::fprintf(stderr, "chimewell-console: CHIMEWELL_SPEAKER=%s is not one of %s\n", setting.c_str(),
                   SpeakerSettingForms);
      return 1;
    }
    speaker_ = OpenSpeaker(setting, [this] { Bell(); }, MonotonicMs(), error);
    if (!speaker_) {
      std::fprintf(stderr, "chimewell-console: CHIMEWELL_SPEAKER=%s: %s\n", setting.c_str(), error.c_str());
      return 1;
    }
    caps_ = caps;

    // The early returns all lie above this point. Once the keyboard is opened, the only way out is
    // past the loop, where Restore is called.
    keyboard_.LoadKeys(term, haveEntry);
    keyboard_.Open();
    InstallSignals();
    screen_ = std::make_unique<TerminalScreen>(caps_);
    Measure();
    std::string out;
    screen_->Clear(out);
    WriteAll(STDOUT_FILENO, out);

    WakeSources wake;
    wake.Add(SignalWakeSource());
    wake.Add(keyboard_.Source());
    WakeSource door;
    door.watch = [this](WaitKind) { return WakeSource::Watch{socket_, POLLIN}; };
    door.woken = [this](short) { ReadDoor(); };
    wake.Add(door);

    while (ending_.empty()) {
      uint64_t now = MonotonicMs();
      uint64_t timeout = 1000;
      if (keyboard_.Pending()) {
        // A deadline already past gives 1 ms, because the unsigned difference would wrap. With now
        // at 1000 and a deadline of 1050 the wait is 50 ms, or 20 if a draw is due as well.
        uint64_t deadline = keyboard_.DeadlineMs();
        timeout = deadline > now ? deadline - now : 1;
      }
      if (dirty_) timeout = std::min<uint64_t>(timeout, DrawIntervalMs);
      wake.Wait(WaitKind::Idle, std::max<uint64_t>(timeout, 1) * 1000);  // the wait counts microseconds
      if (EndingSignal() != 0) ending_ = "ended by a signal";
      if (TakeWindowChanged() || TakeContinued()) {
        // After a stop and continue the shell may have changed the terminal modes, and after a
        // resize the old picture no longer fits, so modes, size and contents are all set up again.
        keyboard_.ApplyRawModes();
        Measure();
        std::string clear;
        screen_->Clear(clear);
        WriteAll(STDOUT_FILENO, clear);
        // Before the first screen frame there is nothing to repaint.
        dirty_ = screen_copy_.rows > 0;
      }
      TypeKeys();
      // A change that comes too soon after the last draw stays dirty; the shortened wait above
      // brings the loop back for it.
      if (dirty_ && MonotonicMs() - lastDrawMs_ >= DrawIntervalMs) Draw();
    }
    // Shows changes that the draw interval was still holding back when the loop ended.
    if (dirty_) Draw();
    std::string finish;
    if (screen_copy_.rows > 0) screen_->Finish(screen_copy_.Image(), finish);
    WriteAll(STDOUT_FILENO, finish);
    speaker_->Close(MonotonicMs());
    keyboard_.Restore();
    std::string farewell = "\r\nchimewell-console: node " + std::to_string(node_) + ": " + ending_ + "\r\n";
    WriteAll(STDOUT_FILENO, farewell);
    close(socket_);
    return status_;
  }

 private:
  // Asks to attach and waits for the door's answer before the terminal is
  // touched, so a refusal is a plain message.
  bool Greet() {
    // A door that refuses may have hung up before this arrives; its answer
    // is still there to read.
    SendFrame(socket_, FrameAttach);
    // Limits each wait for the door's answer to five seconds; the limit is lifted again once the
    // hello is accepted.
    timeval limit{5, 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (;;) {
      uint8_t byte;
      // Reading a single byte at a time leaves whatever follows the hello in the socket, where
      // ReadDoor picks it up. A larger read could swallow the first screen frames.
      ssize_t n = recv(socket_, &byte, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "chimewell-console: node %d %s\n", node_,
                     n == 0 ? "hung up" : "does not answer");
        return false;
      }
      if (!reader_.Feed(byte)) {
        if (reader_.Broken()) break;
        continue;
      }
      if (reader_.Type() == FrameRefused) {
        std::fprintf(stderr, "chimewell-console: node %d refused: %s\n", node_, Refusal(reader_.Payload()).c_str());
        return false;
      }
      if (reader_.Type() == FrameHello && !reader_.Payload().empty() &&
          static_cast<uint8_t>(reader_.Payload()[0]) == ProtocolVersion) {
        // A zero timeval means no timeout.
        timeval none{0, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        return true;
      }
      // Any complete frame other than a refusal or a hello of this version counts as a version
      // mismatch.
      break;
    }
    std::fprintf(stderr, "chimewell-console: node %d speaks another version of the console protocol\n", node_);
    return false;
  }

  void Measure() {
    winsize size{};
    // Used when the size cannot be read or is reported as zero.
    int rows = 25, width = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      width = size.ws_col;
    }
    screen_->Resize(rows, width);
  }

  void Draw() {
    std::string out;
    screen_->Render(screen_copy_.Image(), out);
    WriteAll(STDOUT_FILENO, out);
    dirty_ = false;
    // Taken after the write, so the time a slow terminal needs to accept the output does not eat
    // into the pause between draws.
    lastDrawMs_ = MonotonicMs();
  }

  void Bell() { WriteAll(STDOUT_FILENO, caps_.bellText.empty() ? std::string("\a") : caps_.bellText); }

  void ReadDoor() {
    uint8_t buffer[16384];
    ssize_t n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero means the door closed its end. EAGAIN and EINTR only mean nothing to read now: n is
    // then -1, the loop below does not run, and the next wait tries again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      ending_ = "the door has ended";
      return;
    }
    // reader_ keeps a partial frame between calls, so a frame may span several reads. Frames
    // behind the one that ended the session are not handled.
    for (ssize_t i = 0; i < n && ending_.empty(); ++i) {
      if (!reader_.Feed(buffer[i])) {
        if (reader_.Broken()) Fail("the door sent what no console reads");
        continue;
      }
      Handle(reader_.Type(), reader_.Payload());
    }
  }

  void Handle(uint8_t type, const std::string& payload) {
    switch (type) {
      case FrameHello:
        if (payload.empty() || static_cast<uint8_t>(payload[0]) != ProtocolVersion)
          Fail("the door speaks another version of the console protocol");
        break;
      case FrameScreen:
      case FrameCells:
      case FrameCursor:
        if (!ApplyScreenFrame(type, payload, screen_copy_)) Fail("the door sent a screen that does not fit");
        dirty_ = true;
        break;
      case FrameTone: {
        // The pitch is sent low byte first: bytes 0xB8 0x01 give 184 + 256 = 440 Hz. A payload
        // shorter than two bytes counts as 0, which turns the tone off.
        unsigned hertz = payload.size() >= 2 ? static_cast<uint8_t>(payload[0]) | static_cast<uint8_t>(payload[1]) << 8 : 0;
        if (hertz == 0)
          speaker_->Off(MonotonicMs());
        else
          speaker_->Tone(hertz, MonotonicMs());
        break;
      }
      case FrameBeep: speaker_->Beep(MonotonicMs()); break;
      case FrameRefused: Fail("refused: " + Refusal(payload)); break;
      default: break;  // a later door's news, unknown here
    }
  }

  // Ends the session with exit code 1. Endings that set ending_ directly, such as a detach, a
  // signal or the door closing, leave the code at 0.
  void Fail(const std::string& why) {
    ending_ = why;
    status_ = 1;
  }

  // Gathers the waiting keys into one frame. Keys typed before Ctrl-] are still sent, the detach
  // key itself is not, and later ones are not taken. If that last send fails, the farewell says
  // the door has ended instead of detached.
  void TypeKeys() {
    std::vector<KeyPair> keys;
    KeyPair key;
    while (ending_.empty() && keyboard_.Take(key)) {
      if (key.character == DetachKey) {
        ending_ = "detached; the door runs on";
        break;
      }
      keys.push_back(key);
    }
    if (!keys.empty() && !SendFrame(socket_, FrameKeys, EncodeKeys(keys))) ending_ = "the door has ended";
  }

  int node_;
  int socket_ = -1;
  HostKeyboard keyboard_;
  TerminalCaps caps_;
  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<SpeakerBackend> speaker_;
  FrameReader reader_;
  // Has zero rows until the door's first screen has been applied; Run tests that before it
  // repaints or finishes.
  ScreenCopy screen_copy_;
  bool dirty_ = false;
  uint64_t lastDrawMs_ = 0;
  // Empty while the session runs; the text set here is printed in the farewell line.
  std::string ending_;
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // A door that ends under us is seen by a failed write, not a signal.
  IgnoreBrokenPipe();
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return List();
  int exitCode = 0;
  if (argc == 2 && platform::host::AnswerHelpOrVersion(argc, argv, "chimewell-console", Usage, exitCode))
    return exitCode;
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(Usage, stdout);
    return 0;
  }
  int node = 0;
  if (argc != 2 || !ParseNode(argv[1], node)) {
    std::fputs(Usage, stderr);
    // Wrong usage exits with 2, which keeps it apart from the 1 of a session that failed.
    return 2;
  }
  return Console(node).Run();
}
