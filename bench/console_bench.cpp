// What the console socket costs the real door, and how soon a key typed at
// an attached console comes back on it.
//
// It makes a local session's host files in a temporary folder and starts
// the door on a pseudo-terminal of 80x25 at its "Reason:" prompt, sampling
// its CPU time (the scheduler's count) and wake-ups (voluntary context
// switches) over quiet spells:
//   - two doors at once, one serving its console socket with nobody
//     attached, one without a socket (its run directory cannot be made);
//   - then one serving it with chimewell-console attached on a second
//     pseudo-terminal (the console's own cost too).
// Then, with the console still attached, it types letters at the door's own
// terminal and at the console's, each timed until its glyph comes back on the
// terminal it was typed at.
// Aims: the socket with nobody attached costs no more than no socket (within
// 0.02 % of a core and 0.5 wake-ups a second); an idle console under 0.2 %
// of a core, as an idle door; a console's key is echoed within the local
// key's bound (median under 5 ms).
//
//   console_bench [--seconds S] [--keys N] [DOOR [CONSOLE]]
//
// DOOR defaults to $CHIMEWELL_BIN, CONSOLE to $CHIMEWELL_CONSOLE, else the
// chimewell and chimewell-console beside this program.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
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
#include <utility>
#include <vector>

#include "bench/door_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace door_bench;

constexpr double SocketAimPercent = 0.02;
constexpr double SocketAimWakes = 0.5;
constexpr double EchoAimMs = 5.0;
constexpr double ConsoleIdleAimPercent = 0.2;

struct Options {
  double seconds = 10;
  int keys = 50;
  std::string door, console;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::printf("Usage: console_bench [--seconds S] [--keys N] [DOOR [CONSOLE]]\n"
                  "Measures an idle door's CPU share and wake-ups over S seconds [10] with its console\n"
                  "socket, without it and with a console attached, then the echo time of N keys [50]\n"
                  "typed at the door's terminal and at the console's. DOOR and CONSOLE default to\n"
                  "$CHIMEWELL_BIN and $CHIMEWELL_CONSOLE, else the programs beside console_bench.\n");
      std::exit(0);
    } else if (a == "--seconds") {
      options.seconds = std::atof(value().c_str());
      if (options.seconds <= 0) Fail("--seconds needs a positive number");
    } else if (a == "--keys") {
      options.keys = std::atoi(value().c_str());
      if (options.keys < 1) Fail("--keys needs a positive number");
    } else if (!a.empty() && a[0] == '-') {
      Fail("unknown option " + a + " (try --help)");
    } else if (programs.size() < 2) {
      programs.push_back(a);
    } else {
      Fail("only a door and a console may be given");
    }
  }
  options.door = Absolute(programs.size() > 0 ? programs[0] : Beside("CHIMEWELL_BIN", "chimewell"));
  options.console =
      Absolute(programs.size() > 1 ? programs[1] : Beside("CHIMEWELL_CONSOLE", "chimewell-console"));
  return options;
}

// A program on a pseudo-terminal of 80x25, and what it has sent.
class PtyProgram {
 public:
  ~PtyProgram() { Stop(); }

  void Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
             const fs::path& folder) {
    if (access(argv[0].c_str(), X_OK) != 0)
      Fail("cannot start " + argv[0] + ": " + std::strerror(errno) + " (see --help)");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("CHIMEWELL_SPEAKER", "none", 1);
      unsetenv("CHIMEWELL_ROWS");
      unsetenv("CHIMEWELL_ADAPTER");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  pid_t Pid() const { return pid_; }
  TextOfStream& Stream() { return stream_; }
  size_t BytesRead() const { return bytesRead_; }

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
        return Alive();
      }
    }
    return Alive();
  }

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
      Fail(std::string("cannot type: ") + std::strerror(errno));
    }
  }

  void Settle(double quietMs) {
    size_t before;
    do {
      before = bytesRead_;
      if (!Pump(quietMs)) return;
    } while (bytesRead_ != before);
  }

  bool Alive() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ > 0 && Alive()) {
      kill(pid_, SIGTERM);
      const double end = NowMs() + 3000;
      while (Alive() && NowMs() < end) Pump(20);
      if (Alive()) kill(pid_, SIGKILL);
      if (!exited_) waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  TextOfStream stream_;
  size_t bytesRead_ = 0;
};

struct CpuSample {
  double scheduledMs = 0;  // the scheduler's count, every thread
  long wakeups = 0;        // voluntary context switches
};

CpuSample SampleCpu(pid_t pid) {
  CpuSample sample;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  bool any = false;
  for (const fs::directory_entry& task : fs::directory_iterator(dir, error)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) {
      sample.scheduledMs += ns / 1e6;
      any = true;
    }
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.wakeups += std::atol(line.c_str() + 24);
  }
  if (!any) Fail("cannot read the scheduler's count in " + dir + " (schedstat)");
  return sample;
}

struct Idle {
  double percent = 0, wakesPerSecond = 0;
};

// Quiet spells of the given programs at once, each sampled on its own.
std::vector<Idle> MeasureIdle(std::vector<PtyProgram*> programs, double seconds) {
  for (PtyProgram* p : programs) p->Settle(300);
  std::vector<CpuSample> before;
  for (PtyProgram* p : programs) before.push_back(SampleCpu(p->Pid()));
  const double from = NowMs(), until = from + seconds * 1000.0;
  while (NowMs() < until)
    for (PtyProgram* p : programs)
      if (!p->Pump(std::min(50.0, std::max(0.0, until - NowMs())))) Fail("a program ended while idle");
  const double spanMs = NowMs() - from;
  std::vector<Idle> result;
  for (size_t i = 0; i < programs.size(); ++i) {
    CpuSample after = SampleCpu(programs[i]->Pid());
    result.push_back({(after.scheduledMs - before[i].scheduledMs) * 100.0 / spanMs,
                      static_cast<double>(after.wakeups - before[i].wakeups) * 1000.0 / spanMs});
  }
  return result;
}

void StartDoor(PtyProgram& door, const Options& options, const fs::path& bbs, const std::string& runDirectory) {
  door.Start({options.door, "1"}, {{"SYSTEM", bbs.string()}, {"CHIMEWELL_RUN_DIR", runDirectory}}, bbs);
  if (!door.WaitFor("Reason:", 15000)) Fail("the door never showed \"Reason:\"");
}

struct Echo {
  double median = 0, max = 0;
};

// Letters typed at `typist`, each timed until its glyph is back there; rubbed
// out again before the next. The door's own terminal is read as well, so
// that neither pseudo-terminal fills.
Echo MeasureEcho(PtyProgram& typist, PtyProgram& other, int keys) {
  std::vector<double> echoes;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < keys; ++i) {
    const char key = letters[static_cast<size_t>(i) % letters.size()];
    typist.Settle(20);
    other.Settle(5);
    typist.Stream().Forget();
    const double typed = NowMs();
    typist.Type(key);
    if (!typist.WaitFor(std::string(1, key), 2000)) Fail(std::string("no echo of '") + key + "' within 2 s");
    echoes.push_back(NowMs() - typed);
    typist.Type(0x7f);
    typist.Settle(30);
    other.Settle(5);
  }
  std::sort(echoes.begin(), echoes.end());
  const size_t n = echoes.size();
  return {n % 2 ? echoes[n / 2] : (echoes[n / 2 - 1] + echoes[n / 2]) / 2, echoes.back()};
}

int Run(const Options& options) {
  TempDir folder("chimewell-console-bench");
  const fs::path bbs = folder.path / "bbs";
  fs::create_directories(bbs);
  MakeLocalHostFiles(bbs);
  const std::string runDirectory = (folder.path / "run").string();
  // A regular file where the run directory would go: no socket can be made.
  const std::string noRunDirectory = (folder.path / "not-a-folder" / "run").string();
  { std::ofstream((folder.path / "not-a-folder").string()) << "x"; }

  std::printf("door %s, console %s, %.0f s quiet spells\n", options.door.c_str(), options.console.c_str(),
              options.seconds);
  // Both doors wait over the same spell, so that what else the machine does
  // falls on both alike.
  Idle served, unserved;
  {
    PtyProgram withSocket, withoutSocket;
    StartDoor(withSocket, options, bbs, runDirectory);
    if (!fs::exists(fs::path(runDirectory) / "node1.sock")) Fail("the door made no socket in " + runDirectory);
    StartDoor(withoutSocket, options, bbs, noRunDirectory);
    std::vector<Idle> both = MeasureIdle({&withSocket, &withoutSocket}, options.seconds);
    served = both[0];
    unserved = both[1];
  }
  std::printf("idle, socket served, nobody attached: %.4f %% of a core, %.1f wake-ups a second\n", served.percent,
              served.wakesPerSecond);
  std::printf("idle, no socket:                      %.4f %% of a core, %.1f wake-ups a second\n",
              unserved.percent, unserved.wakesPerSecond);
  const bool socketFree = served.percent - unserved.percent < SocketAimPercent &&
                          served.wakesPerSecond - unserved.wakesPerSecond < SocketAimWakes;
  std::printf("  aim: the socket costs nothing while nobody is attached (within %.2f %% and %.1f wake-ups/s): %s\n",
              SocketAimPercent, SocketAimWakes, Verdict(socketFree));
  std::fflush(stdout);

  PtyProgram door, console;
  StartDoor(door, options, bbs, runDirectory);
  console.Start({options.console, "1"}, {{"CHIMEWELL_RUN_DIR", runDirectory}}, folder.path);
  if (!console.WaitFor("Reason:", 15000)) Fail("the console never showed the door's \"Reason:\"");
  std::vector<Idle> attached = MeasureIdle({&door, &console}, options.seconds);
  std::printf("idle, a console attached: the door %.4f %% of a core, %.1f wake-ups a second; "
              "the console %.4f %%, %.1f wake-ups a second\n",
              attached[0].percent, attached[0].wakesPerSecond, attached[1].percent, attached[1].wakesPerSecond);
  std::printf("  aim: the idle console under %.1f %% of a core: %s\n", ConsoleIdleAimPercent,
              Verdict(attached[1].percent < ConsoleIdleAimPercent));
  std::fflush(stdout);

  Echo local = MeasureEcho(door, console, options.keys);
  Echo remote = MeasureEcho(console, door, options.keys);
  std::printf("key echo over %d keys at the door's terminal: median %.2f ms, max %.2f ms\n", options.keys,
              local.median, local.max);
  std::printf("key echo over %d keys at the console:        median %.2f ms, max %.2f ms\n", options.keys,
              remote.median, remote.max);
  std::printf("  aim: a console's key within the local key's bound (median under %.0f ms): %s\n", EchoAimMs,
              Verdict(remote.median < EchoAimMs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return door_bench::Main("console_bench", [&] { return Run(ParseOptions(argc, argv)); });
}
