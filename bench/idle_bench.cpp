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

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/door_bench_support.h"

namespace {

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
  RequireProgram(options.door, "give its path as the argument or in CHIMEWELL_BIN");
  return options;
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
bool IdleSpell(PtyProgram& door, const Options& options, const char* label) {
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
  PtyProgram door;
  door.Start({options.door, "1"}, {{"TERM", options.term}, {"SYSTEM", bbs.path.string()}}, bbs.path);
  if (!door.WaitFor("Reason:", 15000)) {
    std::string seen = LastText(door.Stream().Text(), 400);
    if (seen.find_first_not_of(" \n") == std::string::npos) seen = "(nothing)";
    std::fprintf(stderr, "idle_bench: the door (%s) never showed \"Reason:\"; it %s. It showed:\n%s\n",
                 options.door.c_str(), door.HowItEnded().c_str(), seen.c_str());
    return 1;
  }
  const double startUpMs = NowMs() - door.StartedMs();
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
  // back is the echo.
  const std::vector<double> sorted = EchoTimes(door, options.keys);
  const double median = Median(sorted);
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
