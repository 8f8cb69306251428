// The real door waiting for the caller: how much of a core it takes while
// nothing happens, and how soon a key typed at the sysop's terminal shows.
//
// It makes a local session's host files in a temporary folder, starts the
// door on a pseudo-terminal of 80x25, waits for the "Reason:" prompt, then
//   - samples the door's CPU time (utime+stime of /proc/PID/stat, and the
//     scheduler's nanosecond count of /proc/PID/schedstat) and its wake-ups
//     over a quiet spell with its status panel shown, then another with it
//     hidden (F10);
//   - types a letter, times until its glyph comes back on the terminal, rubs
//     it out again, and repeats.
//   - beside it, a bare poll() loop woken at the BIOS tick, as the door's
//     idle wait is: what one wake-up costs on this machine with no work in
//     it, the floor under the door's own cost of a wake-up.
// Aims: under 0.2 % of a core idle, at most 0.1 wake-ups a second, the
// door's CPU at most 5 % of the bare loop's; echo at once (a few ms).
//
//   idle_bench [--seconds S] [--keys N] [--term TERM] [DOOR]
//
// DOOR defaults to $CHIMEWELL_BIN, else the chimewell beside this program.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/door_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace door_bench;

constexpr double IdleAimPercent = 0.2;
constexpr double EchoAimMs = 5.0;
// An idle door wakes for what it shows and decides: the panel's minute at
// most, about once a minute.
constexpr double WakesAimPerSecond = 0.1;
constexpr double BareShareAimPercent = 5.0;
// F10 on an xterm: the status panel hidden.
constexpr const char* F10Key = "\x1b[21~";

struct Options {
  double seconds = 60;
  int keys = 50;
  std::string term = "xterm-256color";
  std::string door;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::printf("Usage: idle_bench [--seconds S] [--keys N] [--term TERM] [DOOR]\n"
                  "Starts DOOR (default $CHIMEWELL_BIN, else the chimewell beside idle_bench) on a\n"
                  "pseudo-terminal at a local session's reason prompt, measures its CPU share and\n"
                  "wake-ups over S seconds [60] with its panel shown and as long hidden, and the echo\n"
                  "time of N keys [50], the terminal type being TERM [xterm-256color].\n");
      std::exit(0);
    } else if (a == "--seconds") {
      options.seconds = std::atof(value().c_str());
      if (options.seconds <= 0) Fail("--seconds needs a positive number");
    } else if (a == "--keys") {
      options.keys = std::atoi(value().c_str());
      if (options.keys < 1) Fail("--keys needs a positive number");
    } else if (a == "--term") {
      options.term = value();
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
  return options;
}

// The door on its pseudo-terminal, and what it has sent.
class Door {
 public:
  ~Door() { Stop(); }

  void Start(const Options& options, const fs::path& bbs) {
    if (access(options.door.c_str(), X_OK) != 0)
      Fail("cannot start the door: " + options.door + ": " + std::strerror(errno) +
           " (give its path as the argument or in CHIMEWELL_BIN)");
    // The child reports a failed exec through this pipe; it closes on a good one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) Fail(std::string("pipe: ") + std::strerror(errno));
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail(std::string("cannot start the door: forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      close(report[0]);
      setenv("TERM", options.term.c_str(), 1);
      setenv("SYSTEM", bbs.c_str(), 1);
      setenv("CHIMEWELL_SPEAKER", "none", 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("CHIMEWELL_ROWS");
      unsetenv("CHIMEWELL_ADAPTER");
      if (chdir(bbs.c_str()) != 0) _exit(126);
      execl(options.door.c_str(), options.door.c_str(), "1", static_cast<char*>(nullptr));
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t n;
    do n = read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == sizeof error) {
      Reap();
      Fail("cannot start the door: " + options.door + ": " + std::strerror(error));
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  pid_t Pid() const { return pid_; }
  TextOfStream& Stream() { return stream_; }
  size_t BytesRead() const { return bytesRead_; }

  // Reads what the door sent for up to timeoutMs; false when it has ended.
  bool Pump(double timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::max(0.0, timeoutMs)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
          stream_.Feed(buffer, static_cast<size_t>(n));
          bytesRead_ += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        return Alive();  // EIO: the door's side is closed
      }
    }
    return Alive();
  }

  // Waits until the text appears; false on time-out or when the door ends.
  bool WaitFor(const std::string& text, double timeoutMs) {
    const double end = NowMs() + timeoutMs;
    while (stream_.Text().find(text) == std::string::npos) {
      double left = end - NowMs();
      if (left <= 0 || !Pump(std::min(left, 100.0))) return stream_.Text().find(text) != std::string::npos;
    }
    return true;
  }

  void Type(char key) {
    for (;;) {
      ssize_t n = write(master_, &key, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      Fail(std::string("cannot type to the door: ") + std::strerror(errno));
    }
  }

  // Reads until nothing has come for quietMs.
  void Settle(double quietMs) {
    size_t before;
    do {
      before = bytesRead_;
      if (!Pump(quietMs)) return;
    } while (bytesRead_ != before);
  }

  bool Alive() {
    if (pid_ <= 0) return false;
    if (exited_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = status;
      return false;
    }
    return true;
  }

  std::string HowItEnded() const {
    if (!exited_) return "still running";
    if (WIFEXITED(status_)) return "exited with code " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
    return "ended";
  }

  void Stop() {
    if (pid_ > 0 && Alive()) {
      kill(pid_, SIGTERM);
      const double end = NowMs() + 3000;
      while (Alive() && NowMs() < end) Pump(20);
      if (Alive()) kill(pid_, SIGKILL);
      Reap();
    }
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  void Reap() {
    if (pid_ > 0 && !exited_) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) {
        exited_ = true;
        status_ = status;
      }
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  int status_ = 0;
  TextOfStream stream_;
  size_t bytesRead_ = 0;
};

struct CpuSample {
  double statMs = 0;       // utime + stime
  double scheduledMs = -1;  // from schedstat, -1 when there is none
  long wakeups = -1;       // voluntary context switches
};

CpuSample SampleCpu(pid_t pid) {
  CpuSample sample;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) Fail("cannot read " + dir + "/stat");
  // The command name may hold spaces; the fields after it are plain.
  size_t close = line.rfind(')');
  if (close == std::string::npos) Fail("cannot parse " + dir + "/stat");
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
  if (field.size() < 13) Fail("cannot parse " + dir + "/stat");
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  sample.statMs = (std::stod(field[11]) + std::stod(field[12])) * 1000.0 / tick;
  // The scheduler counts each thread on its own.
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(dir + "/task", error)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) sample.scheduledMs = std::max(sample.scheduledMs, 0.0) + ns / 1e6;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sample.wakeups = std::max(sample.wakeups, 0L) + std::atol(line.c_str() + 24);
  }
  return sample;
}

// A process that does nothing but what an idle door's wait does: one poll()
// on a pipe and a socket, timed out at each BIOS tick (about 55 ms).
pid_t StartBarePollLoop() {
  int pipeEnds[2], sockets[2];
  if (pipe(pipeEnds) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) {
      pollfd p[2] = {{pipeEnds[0], POLLIN, 0}, {sockets[0], POLLIN | POLLRDHUP, 0}};
      poll(p, 2, 55);
    }
  }
  for (int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1]}) close(fd);
  return pid;
}

// Microseconds on the CPU for each wake-up between two samples; -1 unknown.
double UsPerWake(const CpuSample& before, const CpuSample& after) {
  if (before.scheduledMs < 0 || after.scheduledMs < 0 || after.wakeups <= before.wakeups) return -1;
  return (after.scheduledMs - before.scheduledMs) * 1000.0 / static_cast<double>(after.wakeups - before.wakeups);
}

std::string LastText(const std::string& text, size_t count) {
  std::string tail = text.size() > count ? text.substr(text.size() - count) : text;
  for (char& c : tail)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = ' ';
  return tail;
}

// The door left alone for the spell, a bare poll() loop woken at every BIOS
// tick beside it: the door's share of a core, its wake-ups and its CPU as a
// share of the loop's. False when the door ended.
bool IdleSpell(Door& door, const Options& options, const char* label) {
  const size_t bytesBefore = door.BytesRead();
  const pid_t bare = StartBarePollLoop();
  if (bare > 0) usleep(100000);  // past its start
  const CpuSample bareBefore = bare > 0 ? SampleCpu(bare) : CpuSample{};
  const CpuSample before = SampleCpu(door.Pid());
  const double from = NowMs();
  const double until = from + options.seconds * 1000.0;
  while (NowMs() < until) {
    if (!door.Pump(until - NowMs())) {
      std::fprintf(stderr, "idle_bench: the door %s while idle\n", door.HowItEnded().c_str());
      return false;
    }
  }
  const CpuSample after = SampleCpu(door.Pid());
  const CpuSample bareAfter = bare > 0 ? SampleCpu(bare) : CpuSample{};
  StopBarePollLoop(bare);
  const double spanMs = NowMs() - from;
  const double statPercent = (after.statMs - before.statMs) * 100.0 / spanMs;
  std::printf("idle, %s, over %.1f s: %.3f %% of a core (utime+stime %.0f ms", label, spanMs / 1000.0, statPercent,
              after.statMs - before.statMs);
  double aimPercent = statPercent;
  const char* aimCount = "utime+stime";
  if (before.scheduledMs >= 0 && after.scheduledMs >= 0) {
    const double scheduledPercent = (after.scheduledMs - before.scheduledMs) * 100.0 / spanMs;
    std::printf("; on the CPU %.2f ms by the scheduler's count, %.4f %%", after.scheduledMs - before.scheduledMs,
                scheduledPercent);
    aimPercent = scheduledPercent;  // the finer of the two counts
    aimCount = "the scheduler's count";
  }
  std::printf(")\n");
  if (before.wakeups >= 0 && after.wakeups >= 0) {
    const double wakesPerSecond = static_cast<double>(after.wakeups - before.wakeups) * 1000.0 / spanMs;
    std::printf("  %.2f wake-ups a second (goal <= %.1f: %s), %zu bytes sent to the terminal\n", wakesPerSecond,
                WakesAimPerSecond, Verdict(wakesPerSecond <= WakesAimPerSecond), door.BytesRead() - bytesBefore);
  }
  if (double us = UsPerWake(before, after); us >= 0) std::printf("  one wake-up: %.1f us on the CPU\n", us);
  if (bare > 0 && before.scheduledMs >= 0 && bareAfter.scheduledMs > bareBefore.scheduledMs) {
    const double bareMs = bareAfter.scheduledMs - bareBefore.scheduledMs;
    const double share = (after.scheduledMs - before.scheduledMs) * 100.0 / bareMs;
    std::printf("  a bare poll() loop beside it, woken at every tick: %.2f ms on the CPU (%.1f us a wake-up); "
                "the door's CPU is %.1f %% of it (goal <= %.0f %%: %s)\n",
                bareMs, UsPerWake(bareBefore, bareAfter), share, BareShareAimPercent,
                Verdict(share <= BareShareAimPercent));
  }
  std::printf("  aim under %.1f %% of a core (%s): %s\n", IdleAimPercent, aimCount,
              Verdict(aimPercent < IdleAimPercent));
  std::fflush(stdout);
  return true;
}

int Run(const Options& options) {
  TempDir bbs("chimewell-idle");
  MakeLocalHostFiles(bbs.path);
  Door door;
  const double started = NowMs();
  door.Start(options, bbs.path);
  if (!door.WaitFor("Reason:", 15000)) {
    std::string seen = LastText(door.Stream().Text(), 400);
    if (seen.find_first_not_of(" \n") == std::string::npos) seen = "(nothing)";
    bool alive = door.Alive();
    std::fprintf(stderr, "idle_bench: the door (%s) never showed \"Reason:\"; it %s. It showed:\n%s\n",
                 options.door.c_str(), alive ? "is still running" : door.HowItEnded().c_str(), seen.c_str());
    return 1;
  }
  const double startUpMs = NowMs() - started;
  std::printf("door %s (pid %d) on a %s terminal of 80x25\n", options.door.c_str(), static_cast<int>(door.Pid()),
              options.term.c_str());
  std::printf("start-up to the \"Reason:\" prompt: %.0f ms\n", startUpMs);
  std::fflush(stdout);

  // The first drawing done, the door is left alone: with its status panel
  // shown, then with it hidden (F10).
  door.Settle(300);
  if (!IdleSpell(door, options, "panel shown")) return 1;
  for (char c : std::string(F10Key)) door.Type(c);
  door.Settle(300);
  if (!IdleSpell(door, options, "panel hidden")) return 1;

  // Each key a letter the screen does not show yet, so that its glyph coming
  // back is the echo; rubbed out again before the next.
  std::vector<double> echoes;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < options.keys; ++i) {
    const char key = letters[static_cast<size_t>(i) % letters.size()];
    door.Settle(20);
    door.Stream().Forget();
    const double typed = NowMs();
    door.Type(key);
    if (!door.WaitFor(std::string(1, key), 2000)) {
      std::fprintf(stderr, "idle_bench: no echo of '%c' within 2 s; the door %s\n", key,
                   door.Alive() ? "is still running" : door.HowItEnded().c_str());
      return 1;
    }
    echoes.push_back(NowMs() - typed);
    door.Type(0x7f);  // the terminal's backspace key
    door.Settle(30);
  }
  std::vector<double> sorted = echoes;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                          : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("key echo over %zu keys: median %.2f ms, max %.2f ms, min %.2f ms\n", sorted.size(), median,
              sorted.back(), sorted.front());
  std::printf("  aim a few ms (median under %.0f ms): %s\n", EchoAimMs, Verdict(median < EchoAimMs));
  door.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return door_bench::Main("idle_bench", [&] { return Run(ParseOptions(argc, argv)); });
}
