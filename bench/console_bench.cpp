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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
  RequireProgram(options.door, "see --help");
  RequireProgram(options.console, "see --help");
  return options;
}

struct Idle {
  double percent = 0, wakesPerSecond = 0;
};

// Quiet spells of the given programs at once, each sampled on its own.
std::vector<Idle> MeasureIdle(std::vector<PtyProgram*> programs, double seconds) {
  for (PtyProgram* p : programs) p->Settle(300);
  std::vector<CpuSample> before;
  for (PtyProgram* p : programs) before.push_back(SampleScheduled(p->Pid()));
  const double from = NowMs(), until = from + seconds * 1000.0;
  while (NowMs() < until)
    for (PtyProgram* p : programs)
      if (!p->Pump(std::min(50.0, std::max(0.0, until - NowMs())))) Fail("a program ended while idle");
  const double spanMs = NowMs() - from;
  std::vector<Idle> result;
  for (size_t i = 0; i < programs.size(); ++i) {
    CpuSample after = SampleScheduled(programs[i]->Pid());
    result.push_back({(after.scheduledMs - before[i].scheduledMs) * 100.0 / spanMs,
                      static_cast<double>(after.wakeups - before[i].wakeups) * 1000.0 / spanMs});
  }
  return result;
}

void StartDoor(PtyProgram& door, const Options& options, const fs::path& bbs, const std::string& runDirectory) {
  door.Start({options.door, "1"}, {{"SYSTEM", bbs.string()}, {"CHIMEWELL_RUN_DIR", runDirectory}}, bbs);
  if (!door.WaitFor("Reason:", 15000)) Fail("the door never showed \"Reason:\"");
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

  // Each terminal's letters timed while the other is read, so that neither fills.
  const std::vector<double> local = EchoTimes(door, options.keys, &console);
  const std::vector<double> remote = EchoTimes(console, options.keys, &door);
  std::printf("key echo over %d keys at the door's terminal: median %.2f ms, max %.2f ms\n", options.keys,
              Median(local), local.back());
  std::printf("key echo over %d keys at the console:        median %.2f ms, max %.2f ms\n", options.keys,
              Median(remote), remote.back());
  std::printf("  aim: a console's key within the local key's bound (median under %.0f ms): %s\n", EchoAimMs,
              Verdict(Median(remote) < EchoAimMs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return door_bench::Main("console_bench", [&] { return Run(ParseOptions(argc, argv)); });
}
