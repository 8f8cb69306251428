// The real door with a caller on a TCP line: how fast the caller is served
// and what a door waiting for its caller costs.
//
// Every door is started for a remote session with CHIMEWELL_COM1=tcp:… to a
// socket this program listens on and holds (the caller's end), its console on
// a pseudo-terminal of 80x25 (the sysop's terminal). It measures
//   - start → first logo byte: from the fork until the first byte reaches the
//     caller (the door connects, starts up and writes its logo);
//   - keystroke → echo: a letter sent by the caller at the reason prompt until
//     it comes back, then rubbed out again, over --keys keys;
//   - idle: the door's share of a core at the prompt with the caller on line
//     (the scheduler's count), its wake-ups a second and the CPU time of one,
//     beside a bare poll() loop woken at every BIOS tick in the same spell
//     (this machine's floor), with its console on the pty and headless;
//   - coded output, unpaced and paced at 115200 baud: a sysop chat is opened
//     with F1 and the sysop's macro key Shift-F1 is held down, as a held key
//     repeats: a few presses ahead of the door (at most KeysAhead written that
//     the caller has not had the macro's bytes of yet), never the terminal's
//     whole input queue; the macro is 65 characters of @X colour codes and
//     letters, each code turned into ANSI sequences for the caller, so the
//     door's whole coded output path (the @ codes, the output ring, the UART,
//     the line, the socket) runs flat out. The figure is the caller's bytes a
//     second, and a second of the door's CPU; unpaced, the same again with
//     the terminal's input queue kept full, which costs the door a refill of
//     the queue by the kernel for every byte it reads; paced, also what the
//     door takes from its caller: keys sent all at once past a full reason
//     line (they draw nothing) and a Backspace, timed until its rub-out comes
//     back;
//   - what charset=utf8 costs: the translation alone, timed here over the
//     door's bytes of each macro, a second one of colour codes and box
//     graphics too (each graphic three bytes in UTF-8), as a share of the
//     time the unpaced figure gives a byte; and both macros on cp437 and
//     utf8 lines end to end, in macros a second (best of three, the runs
//     taken in turn, as the machine's other work moves the figures);
//   - --nodes doors at once (255 by default), each at its prompt with its
//     caller: their CPU together, and every node's echo.
// The goals are printed beside the figures; nothing here fails on a missed goal.
//
//   line_bench [--keys N] [--seconds S] [--nodes N] [--starts N] [DOOR]
//
// DOOR defaults to $CHIMEWELL_BIN, else the chimewell beside this program.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/door_bench_support.h"
#include "platform/host/lines/line_charset.h"

namespace {

namespace fs = std::filesystem;
using namespace door_bench;

constexpr double EchoP99GoalMs = 1.0;
constexpr double UnpacedGoalMBps = 10.0;
constexpr double PacedGoalShare = 0.99;
constexpr double PacedCharsPerS = 11520.0;  // 115200 baud, 10 bits a character
constexpr double IdleGoalPercent = 0.02;
constexpr double WakeGoalUs = 10.0;
constexpr double WakesGoalPerSecond = 0.1;  // the panel's minute at most
constexpr double BareShareGoalPercent = 5.0;
constexpr double FirstByteGoalMs = 3.0;
constexpr double NodesGoalPercent = 1.0;
constexpr double NodesEchoGoalMs = 5.0;
constexpr double TranslationGoalPercent = 10.0;

// Shift-F1 and F1 as xterm-256color sends them.
const std::string ShiftF1 = "\x1b[1;2P";
const std::string ShiftF2 = "\x1b[1;2Q";
const std::string F1 = "\x1bOP";
// Thirteen colour codes, a letter after each: 65 characters, the most a macro holds.
const std::string Macro = "@X1Fa@X2Eb@X3Dc@X4Cd@X5Be@X6Af@X7Fg@X1Eh@X2Di@X3Cj@X4Bk@X5Al@X6Fm";
// Five colour codes, nine box graphics after each: 65 characters.
const std::string GraphicsMacro =
    "@X1F\xC9\xCD\xCD\xCB\xCD\xCD\xBB\xB0\xB1@X2E\xBA\xB2\xDB\xBA\xDB\xB2\xBA\xB1\xB0"
    "@X3D\xCC\xCD\xCD\xCE\xCD\xCD\xB9\xDC\xDF@X4C\xBA\xDE\xDD\xBA\xDD\xDE\xBA\xFE\xFE"
    "@X5B\xC8\xCD\xCD\xCA\xCD\xCD\xBC\xEF\x82";

struct Options {
  int keys = 1000;
  double seconds = 10;
  int nodes = 255;
  int starts = 20;
  std::string door;
  // The sections to run (--only), all when empty.
  std::vector<std::string> only;

  bool Runs(const char* section) const {
    return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
  }
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    auto positive = [&](const char* what) {
      int n = std::atoi(value().c_str());
      if (n < 1) Fail(std::string(what) + " needs a positive number");
      return n;
    };
    if (a == "--help" || a == "-h") {
      std::printf("Usage: line_bench [--keys N] [--seconds S] [--nodes N] [--starts N] [--only LIST] [DOOR]\n"
                  "Starts DOOR (default $CHIMEWELL_BIN, else the chimewell beside line_bench) for remote\n"
                  "sessions with a TCP caller held here and prints: start to first logo byte (over N starts\n"
                  "[20]), key echo over N keys [1000], idle CPU over S seconds [10], coded output unpaced and\n"
                  "paced at 115200, and N nodes idle at once [255]. --only runs the sections named in LIST,\n"
                  "separated by commas: start, echo (with the idle figures), unpaced, paced, nodes.\n");
      std::exit(0);
    } else if (a == "--keys") {
      options.keys = positive("--keys");
    } else if (a == "--seconds") {
      options.seconds = std::atof(value().c_str());
      if (options.seconds <= 0) Fail("--seconds needs a positive number");
    } else if (a == "--nodes") {
      options.nodes = std::min(positive("--nodes"), 255);
    } else if (a == "--starts") {
      options.starts = positive("--starts");
    } else if (a == "--only") {
      std::string list = value();
      for (size_t from = 0; from <= list.size();) {
        size_t comma = std::min(list.find(',', from), list.size());
        std::string section = list.substr(from, comma - from);
        static const char* const Sections[] = {"start", "echo", "unpaced", "paced", "nodes"};
        if (std::find_if(std::begin(Sections), std::end(Sections), [&](const char* s) { return section == s; }) ==
            std::end(Sections))
          Fail("--only: unknown section '" + section + "' (start, echo, unpaced, paced, nodes)");
        options.only.push_back(section);
        from = comma + 1;
      }
    } else if (!a.empty() && a[0] == '-') {
      Fail("unknown option " + a + " (try --help)");
    } else if (options.door.empty()) {
      options.door = a;
    } else {
      Fail("only one door may be given");
    }
  }
  if (options.door.empty()) options.door = Beside("CHIMEWELL_BIN", "chimewell");
  options.door = Absolute(options.door);
  RequireProgram(options.door, "give its path as the argument or in CHIMEWELL_BIN");
  return options;
}

// CONFIG.n and SXDOOR.n of a remote session on node n at BAUD (0: keep).
void MakeHostFiles(const fs::path& bbs, int node, int baud) {
  HostFileSettings settings;
  settings.doorDirectory = bbs.string();
  settings.captureDirectory = bbs.string();
  settings.localSession = false;
  settings.portBaud = baud;
  settings.macros[0] = Macro;
  settings.macros[1] = GraphicsMacro;
  HostConfigRecord config;
  DoorInfoRecord info;
  BuildHostConfig(settings, config);
  BuildDoorInfo(settings, info);
  std::string error;
  const std::string n = std::to_string(node);
  if (!WriteRecordFile((bbs / ("CONFIG." + n)).string(), config.bytes, sizeof config.bytes, error) ||
      !WriteRecordFile((bbs / ("SXDOOR." + n)).string(), info.bytes, sizeof info.bytes, error))
    Fail("cannot write the host files: " + error);
}

// A listening socket on a free loopback port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      Fail(std::string("cannot listen: ") + std::strerror(errno));
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
};

// One door, its console's pty and the caller's end of its line.
class Door {
 public:
  // A headless door has no terminal on standard output (a node a BBS starts
  // in the background); its console pty still carries standard input.
  Door(const Options& options, const fs::path& bbs, int node, const std::string& line, bool headless = false) {
    console_.KeepText(false);  // only drained: what the caller is sent is read off the line
    std::vector<std::string> argv = {options.door, std::to_string(node)};
    if (headless) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/null 2>&1"});
    console_.Start(argv, {{"SYSTEM", bbs.string()}, {"CHIMEWELL_COM1", line}}, bbs);
  }
  ~Door() { Stop(); }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t Pid() const { return console_.Pid(); }
  double StartedMs() const { return console_.StartedMs(); }
  int Console() const { return console_.Terminal(); }
  int Line() const { return line_; }
  std::string& Received() { return received_; }
  size_t ReceivedCount() const { return receivedCount_; }
  void KeepReceived(bool keep) { keep_ = keep; }

  // Takes the door's connection from LISTENER; false on time-out or when it ended.
  bool Accept(int listener, double timeoutMs) {
    const double end = NowMs() + timeoutMs;
    while (line_ < 0) {
      pollfd p[2] = {{listener, POLLIN, 0}, {Console(), POLLIN, 0}};
      int ready = poll(p, 2, static_cast<int>(std::max(1.0, std::min(end - NowMs(), 100.0))));
      if (ready < 0 && errno != EINTR) return false;
      if (p[1].revents) DrainConsole();
      if (p[0].revents & POLLIN) {
        line_ = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (line_ >= 0) {
          int one = 1;
          setsockopt(line_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
      }
      if (line_ < 0 && (!Alive() || NowMs() > end)) return false;
    }
    return true;
  }

  // Reads what the door sent on its line; false when the line closed.
  bool ReadLine() {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(line_, buffer, sizeof buffer);
      if (n > 0) {
        receivedCount_ += static_cast<size_t>(n);
        if (keep_) received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
  }

  void DrainConsole() { console_.Drain(); }

  // Waits until the line has brought TEXT after position FROM (with an
  // empty TEXT, for the whole time, reading what comes).
  bool WaitFor(const std::string& text, double timeoutMs, size_t from = 0) {
    const double end = NowMs() + timeoutMs;
    while (text.empty() || received_.find(text, from) == std::string::npos) {
      pollfd p[2] = {{line_, POLLIN, 0}, {Console(), POLLIN, 0}};
      double left = end - NowMs();
      if (left <= 0) return text.empty();
      int ready = poll(p, 2, static_cast<int>(std::max(1.0, std::min(left, 100.0))));
      if (ready < 0 && errno != EINTR) return false;
      if (p[1].revents) DrainConsole();
      if (p[0].revents && !ReadLine()) return received_.find(text, from) != std::string::npos;
    }
    return true;
  }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(line_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{line_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        Fail(std::string("cannot write to the door's line: ") + std::strerror(errno));
      }
    }
  }

  bool Alive() { return console_.Alive(); }
  std::string HowItEnded() { return console_.HowItEnded(); }

  // Many doors end at once: each is killed outright.
  void Stop() {
    console_.Stop(0);
    if (line_ >= 0) close(line_);
    line_ = -1;
  }

 private:
  PtyProgram console_;
  int line_ = -1;
  bool keep_ = true;
  std::string received_;
  size_t receivedCount_ = 0;
};

// The whole logo and the reason prompt, as the door codes them.
const std::string PromptTail = "Reason\x1b[36m: \x1b[37m";

// Starts a door for NODE with the line "tcp:" to LISTENER plus OPTIONS and
// waits for its prompt.
std::unique_ptr<Door> DoorAtPrompt(const Options& options, const fs::path& bbs, int node, Listener& listener,
                                   const std::string& lineOptions = "", bool headless = false) {
  auto door = std::make_unique<Door>(options, bbs, node,
                                     "tcp:127.0.0.1:" + std::to_string(listener.port) + lineOptions, headless);
  if (!door->Accept(listener.fd, 15000))
    Fail("node " + std::to_string(node) + ": the door never connected; it " +
         door->HowItEnded());
  if (!door->WaitFor(PromptTail, 15000))
    Fail("node " + std::to_string(node) + ": no reason prompt within 15 s; it " +
         door->HowItEnded());
  return door;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Lets the doors run for the span while their consoles and lines are read.
void Idle(std::vector<std::unique_ptr<Door>>& doors, double spanMs) {
  std::vector<pollfd> fds;
  for (auto& door : doors) {
    fds.push_back({door->Console(), POLLIN, 0});
    fds.push_back({door->Line(), POLLIN, 0});
  }
  const double end = NowMs() + spanMs;
  for (double now = NowMs(); now < end; now = NowMs()) {
    int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max(1.0, end - now)));
    if (ready <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Door& door = *doors[i / 2];
      if (i % 2 == 0)
        door.DrainConsole();
      else if (!door.ReadLine())
        Fail("a door closed its line while idle; it " + door.HowItEnded());
    }
  }
}

// One letter at the prompt, its echo timed, then rubbed out (BS SP BS, each
// BS going out as BS SP BS).
double EchoMs(Door& door, char key) {
  const size_t from = door.Received().size();
  const double sent = NowMs();
  door.Send(std::string(1, key));
  if (!door.WaitFor(std::string(1, key), 2000, from))
    Fail(std::string("no echo of '") + key + "' within 2 s; the door " +
         door.HowItEnded());
  const double took = NowMs() - sent;
  const size_t rubbed = door.Received().size();
  door.Send("\b");
  if (!door.WaitFor("\b \b \b", 2000, rubbed)) Fail("the rub-out never came back");
  if (door.Received().size() > (1 << 20)) door.Received().clear();
  return took;
}

void StartUp(const Options& options, const fs::path& bbs) {
  std::vector<double> firstByte, prompt;
  for (int i = 0; i < options.starts; ++i) {
    Listener listener;
    Door door(options, bbs, 1, "tcp:127.0.0.1:" + std::to_string(listener.port));
    if (!door.Accept(listener.fd, 15000)) Fail("the door never connected; it " + door.HowItEnded());
    if (!door.WaitFor("\x1b", 15000)) Fail("no first logo byte within 15 s");
    firstByte.push_back(NowMs() - door.StartedMs());
    if (!door.WaitFor(PromptTail, 15000)) Fail("no reason prompt within 15 s");
    prompt.push_back(NowMs() - door.StartedMs());
  }
  std::printf("start -> first logo byte over %d starts: median %.2f ms, min %.2f, max %.2f"
              "  (goal <= %.0f ms: %s); to the whole prompt: median %.2f ms\n",
              options.starts, Percentile(firstByte, 50), Percentile(firstByte, 0), Percentile(firstByte, 100),
              FirstByteGoalMs, Verdict(Percentile(firstByte, 50) <= FirstByteGoalMs), Percentile(prompt, 50));
}

// The door at its prompt left alone for the spell, a bare poll() loop woken
// at every BIOS tick beside it: its share of a core, its wake-ups, and its
// CPU as a share of the loop's.
void IdleFigures(const Options& options, std::unique_ptr<Door> door, const char* console) {
  std::vector<std::unique_ptr<Door>> doors;
  doors.push_back(std::move(door));
  const pid_t bare = StartBarePollLoop();
  Idle(doors, 500);
  const CpuSample bareBefore = bare > 0 ? SampleScheduled(bare) : CpuSample{};
  const CpuSample before = SampleScheduled(doors[0]->Pid());
  const double from = NowMs();
  Idle(doors, options.seconds * 1000.0);
  const CpuSample after = SampleScheduled(doors[0]->Pid());
  const CpuSample bareAfter = bare > 0 ? SampleScheduled(bare) : CpuSample{};
  StopBarePollLoop(bare);
  const double spanMs = NowMs() - from;
  const double cpuMs = after.scheduledMs - before.scheduledMs;
  const double percent = cpuMs * 100.0 / spanMs;
  const long wakes = after.wakeups - before.wakeups;
  const double perWakeUs = wakes > 0 ? cpuMs * 1000.0 / static_cast<double>(wakes) : 0;
  const double wakesPerSecond = static_cast<double>(wakes) * 1000.0 / spanMs;
  std::printf("idle at the prompt, %s, caller on line, over %.1f s: %.4f %% of a core  (goal <= %.2f %%: %s)\n",
              console, spanMs / 1000.0, percent, IdleGoalPercent, Verdict(percent <= IdleGoalPercent));
  std::printf("  %.2f wake-ups a second  (goal <= %.1f: %s), %.1f us of CPU each  (goal <= %.0f us: %s)\n",
              wakesPerSecond, WakesGoalPerSecond, Verdict(wakesPerSecond <= WakesGoalPerSecond), perWakeUs,
              WakeGoalUs, Verdict(perWakeUs <= WakeGoalUs));
  const long bareWakes = bareAfter.wakeups - bareBefore.wakeups;
  const double bareMs = bareAfter.scheduledMs - bareBefore.scheduledMs;
  if (bare > 0 && bareWakes > 0 && bareMs > 0) {
    const double share = cpuMs * 100.0 / bareMs;
    std::printf("  a bare poll() loop beside it: %.1f us a wake-up, %.4f %% of a core; the door's CPU is %.1f %% of "
                "it  (goal <= %.0f %%: %s)\n",
                bareMs * 1000.0 / static_cast<double>(bareWakes), bareMs * 100.0 / spanMs, share, BareShareGoalPercent,
                Verdict(share <= BareShareGoalPercent));
  }
  std::fflush(stdout);
}

void EchoAndIdle(const Options& options, const fs::path& bbs) {
  Listener listener;
  auto door = DoorAtPrompt(options, bbs, 1, listener);
  std::vector<double> echoes;
  for (int i = 0; i < options.keys; ++i) echoes.push_back(EchoMs(*door, static_cast<char>('a' + i % 26)));
  const double p99 = Percentile(echoes, 99);
  std::printf("keystroke -> echo over %d keys: p50 %.3f ms, p99 %.3f ms, max %.3f ms  (goal p99 <= %.0f ms: %s)\n",
              options.keys, Percentile(echoes, 50), p99, Percentile(echoes, 100), EchoP99GoalMs,
              Verdict(p99 <= EchoP99GoalMs));
  std::fflush(stdout);

  IdleFigures(options, std::move(door), "on a terminal");
  Listener headlessListener;
  IdleFigures(options, DoorAtPrompt(options, bbs, 1, headlessListener, "", true), "headless");
}

// How the macro key is held down. A held key repeats a few dozen times a
// second, so the terminal's input queue holds a few of its sequences at most
// and a door that is quicker always finds the next one there: Bounded holds
// it so, with at most KeysAhead presses written to the terminal that the
// caller has not had the macro's bytes of yet. Flooded keeps the terminal's
// 4 KB input queue full instead, as a paste of presses would: the kernel then
// restarts its input worker for every byte the door reads off the full queue,
// and that round trip is a large share of what it measures.
enum class Holding { Bounded, Flooded };
constexpr size_t KeysAhead = 64;

// The caller's bytes a second, and a second of the door's CPU (what the door
// would send with a core to itself: steadier than the first where the
// machine is shared).
struct Output {
  double bytesPerS = 0;
  double bytesPerCpuS = 0;
};

// Holds Shift-F1 (or MACROKEY) down in a chat for the span. The key is first
// pressed once, and the bytes it brought are put in oneMacro when it is given.
Output HoldMacroKey(Door& door, Holding holding, double spanMs, double warmMs, const std::string& macroKey = ShiftF1,
                    std::string* oneMacro = nullptr) {
  door.KeepReceived(true);
  if (write(door.Console(), F1.data(), F1.size()) < 0) Fail("cannot type F1");
  if (!door.WaitFor("How can I help you?", 5000)) Fail("the chat did not start after F1");
  door.WaitFor("", 200);
  const size_t from = door.Received().size();
  if (write(door.Console(), macroKey.data(), macroKey.size()) < 0) Fail("cannot type the macro key");
  door.WaitFor("", 300);
  const size_t macroBytes = door.Received().size() - from;
  if (macroBytes == 0) Fail("the macro key brought the caller nothing");
  if (oneMacro != nullptr) *oneMacro = door.Received().substr(from);
  door.KeepReceived(false);
  std::string keys;
  for (size_t i = 0; i < std::max<size_t>(KeysAhead, 256); ++i) keys += macroKey;
  size_t pending = 0;  // bytes of keys not yet written
  // Presses written or about to be, and the caller's bytes before the first.
  size_t pressed = 0;
  const size_t answeredFrom = door.ReceivedCount();
  const double start = NowMs();
  const double measureFrom = start + warmMs;
  const double end = measureFrom + spanMs;
  size_t countFrom = 0;
  CpuSample cpuFrom;
  bool measuring = false;
  for (double now = NowMs(); now < end; now = NowMs()) {
    if (!measuring && now >= measureFrom) {
      measuring = true;
      countFrom = door.ReceivedCount();
      cpuFrom = SampleScheduled(door.Pid());
    }
    if (pending == 0) {
      // Whole key sequences only, so that none is cut in two.
      if (holding == Holding::Flooded) {
        pending = keys.size();
      } else {
        const size_t answered = (door.ReceivedCount() - answeredFrom) / macroBytes;
        const size_t ahead = pressed - std::min(answered, pressed);
        if (ahead < KeysAhead) {
          pending = (KeysAhead - ahead) * macroKey.size();
          pressed += KeysAhead - ahead;
        }
      }
    }
    const short consoleEvents = static_cast<short>(POLLIN | (pending > 0 ? POLLOUT : 0));
    pollfd p[2] = {{door.Line(), POLLIN, 0}, {door.Console(), consoleEvents, 0}};
    if (poll(p, 2, 50) < 0 && errno != EINTR) break;
    if (p[0].revents && !door.ReadLine()) Fail("the door closed its line in the chat; it " + door.HowItEnded());
    if (p[1].revents & POLLIN) door.DrainConsole();
    if (p[1].revents & POLLOUT) {
      ssize_t n = write(door.Console(), keys.data() + (keys.size() - pending), pending);
      if (n > 0) pending -= static_cast<size_t>(n);
    }
  }
  const double measured = NowMs() - measureFrom;
  const double cpuMs = SampleScheduled(door.Pid()).scheduledMs - cpuFrom.scheduledMs;
  const double bytes = static_cast<double>(door.ReceivedCount() - countFrom);
  return {bytes * 1000.0 / measured, cpuMs > 0 ? bytes * 1000.0 / cpuMs : 0};
}

// Macros a second on a line with LINEOPTIONS: its bytes a second, and the
// bytes one macro puts on it.
struct MacroRate {
  double bytesPerS = 0;
  double macrosPerS = 0;
  std::string oneMacro;
};

MacroRate MacroRateOn(const Options& options, const fs::path& bbs, const std::string& lineOptions,
                      const std::string& macroKey, double spanMs) {
  Listener listener;
  auto door = DoorAtPrompt(options, bbs, 1, listener, lineOptions);
  MacroRate rate;
  rate.bytesPerS = HoldMacroKey(*door, Holding::Bounded, spanMs, 500, macroKey, &rate.oneMacro).bytesPerS;
  rate.macrosPerS = rate.bytesPerS / static_cast<double>(rate.oneMacro.size());
  return rate;
}

// Nanoseconds a door byte takes through the UTF-8 translation: BYTES
// repeated to a megabyte, the best of twenty passes.
double TranslationNsPerByte(const std::string& bytes) {
  std::string door;
  while (door.size() < (1u << 20)) door += bytes;
  const platform::host::CharsetStage stage(platform::host::LineCharset::Utf8);
  std::string wire;
  wire.reserve(door.size() * 3);
  double best = 1e30;
  for (int pass = 0; pass < 20; ++pass) {
    wire.clear();
    const double start = NowMs();
    stage.ToCaller(reinterpret_cast<const uint8_t*>(door.data()), door.size(), wire);
    best = std::min(best, NowMs() - start);
  }
  if (wire.size() < door.size()) Fail("the translation lost bytes");
  return best * 1e6 / static_cast<double>(door.size());
}

void Throughput(const Options& options, const fs::path& bbs) {
  const double spanMs = std::min(options.seconds, 5.0) * 1000.0;
  double unpacedPerS = 0;
  if (options.Runs("unpaced")) {
    Output bounded, flooded;
    for (Holding holding : {Holding::Bounded, Holding::Flooded}) {
      Listener listener;
      auto door = DoorAtPrompt(options, bbs, 1, listener);
      (holding == Holding::Bounded ? bounded : flooded) = HoldMacroKey(*door, holding, spanMs, 500);
    }
    unpacedPerS = bounded.bytesPerS;
    std::printf("coded output unpaced (Shift-F1 held in a chat, at most %zu presses ahead of the caller; 65-character"
                " macro of colour codes): %.2f MB/s  (goal >= %.0f MB/s: %s), %.2f MB a second of the door's CPU\n",
                KeysAhead, unpacedPerS / 1e6, UnpacedGoalMBps, Verdict(unpacedPerS / 1e6 >= UnpacedGoalMBps),
                bounded.bytesPerCpuS / 1e6);
    std::printf("  the same with the terminal's input queue kept full: %.2f MB/s, %.2f MB a second of the door's CPU\n",
                flooded.bytesPerS / 1e6, flooded.bytesPerCpuS / 1e6);
    std::fflush(stdout);
  }
  if (options.Runs("unpaced")) {
    // Both macros on both kinds of line, in turn, the best of three each.
    struct Run {
      const char* name;
      const char* options;
      const std::string* key;
      MacroRate best;
    };
    Run runs[] = {{"colour codes, cp437", "", &ShiftF1, {}},
                  {"colour codes, utf8", ",charset=utf8", &ShiftF1, {}},
                  {"box graphics, cp437", "", &ShiftF2, {}},
                  {"box graphics, utf8", ",charset=utf8", &ShiftF2, {}}};
    for (int round = 0; round < 3; ++round)
      for (Run& run : runs) {
        MacroRate rate = MacroRateOn(options, bbs, run.options, *run.key, spanMs);
        if (rate.macrosPerS > run.best.macrosPerS) run.best = rate;
      }
    // The time the unpaced figure gives one byte, and what translating a
    // byte of each macro takes of it.
    const double byteNs = 1e9 / unpacedPerS;
    for (int kind = 0; kind < 2; ++kind) {
      const Run& cp437 = runs[kind * 2];
      const Run& utf8 = runs[kind * 2 + 1];
      const double ns = TranslationNsPerByte(cp437.best.oneMacro);
      const double share = ns * 100.0 / byteNs;
      std::printf("  charset=utf8, %s: the translation takes %.2f ns a byte, %.1f %% of the unpaced figure's %.1f ns"
                  "  (goal <= %.0f %%: %s)\n",
                  kind == 0 ? "colour codes" : "box graphics (Shift-F2)", ns, share, byteNs, TranslationGoalPercent,
                  Verdict(share <= TranslationGoalPercent));
      std::printf("    end to end: %.0f macros a second on cp437 (%.2f MB/s), %.0f on utf8 (%.2f MB/s, %zu bytes a"
                  " macro against %zu)\n",
                  cp437.best.macrosPerS, cp437.best.bytesPerS / 1e6, utf8.best.macrosPerS, utf8.best.bytesPerS / 1e6,
                  utf8.best.oneMacro.size(), cp437.best.oneMacro.size());
    }
    std::fflush(stdout);
  }
  if (options.Runs("paced")) {
    const fs::path paced = bbs / "paced";
    fs::create_directories(paced);
    MakeHostFiles(paced, 1, 115200);
    Listener listener;
    auto door = DoorAtPrompt(options, paced, 1, listener, ",paced,baud=115200");
    // The reason line full first: the keys after it draw nothing.
    door->Send(std::string(200, 'x'));
    door->WaitFor("", 500);
    constexpr int PacedKeys = 20000;
    const size_t from = door->Received().size();
    const double sent = NowMs();
    door->Send(std::string(PacedKeys, 'x') + "\b");
    if (!door->WaitFor("\b \b", 20000, from)) Fail("the rub-out after the paced keys never came; it " + door->HowItEnded());
    const double keysPerS = (PacedKeys + 1) * 1000.0 / (NowMs() - sent);
    std::printf("caller's keys paced at 115200 baud, %d sent at once: %.0f a second, %.2f %% of %.0f\n", PacedKeys + 1,
                keysPerS, keysPerS * 100.0 / PacedCharsPerS, PacedCharsPerS);
    const double perS = HoldMacroKey(*door, Holding::Bounded, spanMs, 1000).bytesPerS;
    std::printf("coded output paced at 115200 baud: %.0f characters a second, %.2f %% of %.0f  (goal >= %.0f %%: %s)\n",
                perS, perS * 100.0 / PacedCharsPerS, PacedCharsPerS, PacedGoalShare * 100,
                Verdict(perS >= PacedGoalShare * PacedCharsPerS));
    std::fflush(stdout);
  }
}

void ManyNodes(const Options& options, const fs::path& bbs) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<Door>> doors;
  const double started = NowMs();
  for (int node = 1; node <= options.nodes; ++node) {
    MakeHostFiles(bbs, node, 0);
    listeners.push_back(std::make_unique<Listener>());
    doors.push_back(DoorAtPrompt(options, bbs, node, *listeners.back()));
    listeners.back().reset();
  }
  std::printf("%d nodes at their prompts, each with its caller, after %.1f s\n", options.nodes,
              (NowMs() - started) / 1000.0);
  std::fflush(stdout);
  Idle(doors, 1000);
  double before = 0, after = 0;
  long wakesBefore = 0, wakesAfter = 0;
  for (auto& door : doors) {
    CpuSample s = SampleScheduled(door->Pid());
    before += s.scheduledMs;
    wakesBefore += s.wakeups;
  }
  const double from = NowMs();
  Idle(doors, options.seconds * 1000.0);
  const double spanMs = NowMs() - from;
  for (auto& door : doors) {
    CpuSample s = SampleScheduled(door->Pid());
    after += s.scheduledMs;
    wakesAfter += s.wakeups;
  }
  const double percent = (after - before) * 100.0 / spanMs;
  std::printf("%d nodes idle over %.1f s: %.2f %% of a core in all, %.1f wake-ups a second in all"
              "  (goal <= %.0f %%: %s)\n",
              options.nodes, spanMs / 1000.0, percent, static_cast<double>(wakesAfter - wakesBefore) * 1000.0 / spanMs,
              NodesGoalPercent, Verdict(percent <= NodesGoalPercent));
  std::fflush(stdout);
  std::vector<double> echoes;
  for (auto& door : doors) {
    echoes.push_back(EchoMs(*door, 'x'));
    Idle(doors, 5);
  }
  const double worst = Percentile(echoes, 100);
  std::printf("  echo on every node: p50 %.3f ms, max %.3f ms  (goal every echo <= %.0f ms: %s)\n",
              Percentile(echoes, 50), worst, NodesEchoGoalMs, Verdict(worst <= NodesEchoGoalMs));
}

int Run(const Options& options) {
  TempDir bbs("chimewell-line");
  MakeHostFiles(bbs.path, 1, 0);
  std::printf("door %s, a caller on tcp: to a socket held here\n", options.door.c_str());
  if (options.Runs("start")) StartUp(options, bbs.path);
  if (options.Runs("echo")) EchoAndIdle(options, bbs.path);
  Throughput(options, bbs.path);
  if (options.Runs("nodes")) ManyNodes(options, bbs.path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return door_bench::Main("line_bench", [&] { return Run(ParseOptions(argc, argv)); });
}
