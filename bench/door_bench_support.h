// What the benchmarks that run the real door share: ending a run with a
// message, the clock, finding the programs beside the benchmark, the text a
// terminal is sent, a program on a pseudo-terminal (started, read, waited
// for, typed at, reaped), its CPU time, a bare poll() loop to hold it
// against, a key's echo, a local session's host files and a temporary folder.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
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

#include "tools/host_file_maker.h"

namespace door_bench {

// Ends the run: what it started is stopped and its folder removed on the way out.
struct Failure {
  std::string message;
};
[[noreturn]] inline void Fail(const std::string& message) { throw Failure{message}; }

inline double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The program named in VARIABLE, else NAME beside this program.
inline std::string Beside(const char* variable, const char* name) {
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

// The door runs in the host files' folder, so the programs are named whole.
inline std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// Ends the run unless PATH is a program this user may start; HINT says where
// another can be named.
inline void RequireProgram(const std::string& path, const char* hint) {
  if (access(path.c_str(), X_OK) != 0) Fail("cannot start " + path + ": " + std::strerror(errno) + " (" + hint + ")");
}

inline const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The text a terminal is sent, its control sequences left out: what a
// search for a prompt or an echoed letter needs.
class TextOfStream {
 public:
  void Feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) Byte(static_cast<unsigned char>(bytes[i]));
  }
  const std::string& Text() const { return text_; }
  void Forget() { text_.clear(); }

 private:
  void Byte(unsigned char c) {
    switch (state_) {
      case State::Text:
        if (c == 0x1b)
          state_ = State::Escape;
        else if (c >= 0x20 || c == '\r' || c == '\n' || c == '\b')
          text_ += static_cast<char>(c);
        return;
      case State::Escape:
        if (c == '[')
          state_ = State::Csi;
        else if (c == '(' || c == ')' || c == '#')
          state_ = State::Designate;
        else
          state_ = State::Text;
        return;
      case State::Csi:
        if (c >= 0x40 && c <= 0x7e) state_ = State::Text;
        return;
      case State::Designate: state_ = State::Text; return;
    }
  }

  enum class State { Text, Escape, Csi, Designate } state_ = State::Text;
  std::string text_;
};

// A program on a pseudo-terminal of 80x25, and what it has sent there.
class PtyProgram {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  PtyProgram() = default;
  ~PtyProgram() { Stop(); }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Starts ARGV in FOLDER with a door's quiet environment (an xterm-256color
  // terminal, UTF-8, no speaker, no rows, adapter or ports of the user's)
  // and ENV over it. A program that cannot be started ends the run.
  void Start(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& folder) {
    // The child reports a failed exec through this pipe; it closes on a good one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) Fail(std::string("pipe: ") + std::strerror(errno));
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    startedMs_ = NowMs();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail("cannot start " + argv[0] + ": forkpty: " + std::strerror(errno));
    if (pid_ == 0) {
      close(report[0]);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("CHIMEWELL_SPEAKER", "none", 1);
      for (const char* name :
           {"CHIMEWELL_ROWS", "CHIMEWELL_ADAPTER", "CHIMEWELL_COM1", "CHIMEWELL_COM2", "CHIMEWELL_COM3"})
        unsetenv(name);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(folder.c_str()) == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
      }
      int error = errno;  // of chdir or of execv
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
      Fail("cannot start " + argv[0] + " in " + folder.string() + ": " + std::strerror(error));
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  pid_t Pid() const { return pid_; }
  double StartedMs() const { return startedMs_; }
  int Terminal() const { return master_; }
  TextOfStream& Stream() { return stream_; }
  size_t BytesRead() const { return bytesRead_; }
  // Whether what is read is kept as text; a terminal only drained need not be.
  void KeepText(bool keep) { keepText_ = keep; }

  // Reads what has come without waiting; false when the program's side is closed.
  bool Drain() {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        if (keepText_) stream_.Feed(buffer, static_cast<size_t>(n));
        bytesRead_ += static_cast<size_t>(n);
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);  // else EIO: closed
    }
  }

  // Reads what the program sends for up to timeoutMs; false when it has ended.
  bool Pump(double timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::max(0.0, timeoutMs)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) Drain();
    return Alive();
  }

  // Waits until the text appears; false on time-out or when the program ends.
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

  // Reads until nothing has come for quietMs.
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
      status_ = status;
      return false;
    }
    return true;
  }

  // "is still running", "exited with code 1", "was killed by signal ...".
  std::string HowItEnded() {
    if (Alive()) return "is still running";
    if (WIFEXITED(status_)) return "exited with code " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return std::string("was killed by signal ") + strsignal(WTERMSIG(status_));
    return "ended";
  }

  // Asks the program to end, killing it after graceMs (at once for 0), and reaps it.
  void Stop(double graceMs = 3000) {
    if (pid_ > 0 && Alive()) {
      if (graceMs > 0) {
        kill(pid_, SIGTERM);
        const double end = NowMs() + graceMs;
        while (Alive() && NowMs() < end) Pump(20);
      }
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
      if (waitpid(pid_, &status, 0) == pid_) status_ = status;
      exited_ = true;
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  int status_ = 0;
  bool keepText_ = true;
  double startedMs_ = 0;
  TextOfStream stream_;
  size_t bytesRead_ = 0;
};

// A process's CPU time so far.
struct CpuSample {
  double statMs = 0;        // utime + stime of /proc/PID/stat
  double scheduledMs = -1;  // the scheduler's count, every thread; -1 when there is none
  long wakeups = -1;        // voluntary context switches, every thread; -1 when unknown
};

inline CpuSample SampleCpu(pid_t pid) {
  CpuSample sample;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) Fail("cannot read " + dir + "/stat");
  // The command name may hold spaces; the fields after it are plain.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) Fail("cannot parse " + dir + "/stat");
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
  if (field.size() < 13) Fail("cannot parse " + dir + "/stat");
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  sample.statMs = (std::stod(field[11]) + std::stod(field[12])) * 1000.0 / tick;
  // The scheduler counts each thread on its own.
  std::error_code error;
  for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator(dir + "/task", error)) {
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

// The scheduler's count and the wake-ups, without which the run cannot go on.
inline CpuSample SampleScheduled(pid_t pid) {
  CpuSample sample = SampleCpu(pid);
  if (sample.scheduledMs < 0 || sample.wakeups < 0)
    Fail("cannot read the scheduler's count of process " + std::to_string(pid) + " (schedstat)");
  return sample;
}

// A bare poll() loop woken at the BIOS tick (about 55 ms) on what an idle
// door watches (a pipe, a socket, a terminal): what one wake-up costs on this
// machine before the door does anything. Its pid, or -1.
inline pid_t StartBarePollLoop() {
  int pipeEnds[2], sockets[2], master = -1, slave = -1;
  if (pipe(pipeEnds) != 0) return -1;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return -1;
  }
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    for (int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1]}) close(fd);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) {
      pollfd p[3] = {{pipeEnds[0], POLLIN, 0}, {slave, POLLIN, 0}, {sockets[0], POLLIN | POLLRDHUP, 0}};
      poll(p, 3, 55);
    }
  }
  for (int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], master, slave}) close(fd);
  return pid;
}

// Ends a bare poll() loop started by StartBarePollLoop.
inline void StopBarePollLoop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Microseconds on the CPU for each wake-up between two samples; -1 unknown.
inline double UsPerWake(const CpuSample& before, const CpuSample& after) {
  if (before.scheduledMs < 0 || after.scheduledMs < 0 || after.wakeups <= before.wakeups) return -1;
  return (after.scheduledMs - before.scheduledMs) * 1000.0 / static_cast<double>(after.wakeups - before.wakeups);
}

// Letters typed at TYPIST, each timed until its glyph is back there, then
// rubbed out again before the next; ALSO_READ, when given, is read beside it
// so that its terminal does not fill. The times in ms, least first.
inline std::vector<double> EchoTimes(PtyProgram& typist, int keys, PtyProgram* alsoRead = nullptr) {
  std::vector<double> echoes;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < keys; ++i) {
    const char key = letters[static_cast<size_t>(i) % letters.size()];
    typist.Settle(20);
    if (alsoRead != nullptr) alsoRead->Settle(5);
    typist.Stream().Forget();
    const double typed = NowMs();
    typist.Type(key);
    if (!typist.WaitFor(std::string(1, key), 2000))
      Fail(std::string("no echo of '") + key + "' within 2 s; it " + typist.HowItEnded());
    echoes.push_back(NowMs() - typed);
    typist.Type(0x7f);  // the terminal's backspace key
    typist.Settle(30);
    if (alsoRead != nullptr) alsoRead->Settle(5);
  }
  std::sort(echoes.begin(), echoes.end());
  return echoes;
}

// The middle of SORTED, which holds at least one.
inline double Median(const std::vector<double>& sorted) {
  const size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// CONFIG.1 and SXDOOR.1 of a local session in BBS.
inline void MakeLocalHostFiles(const std::filesystem::path& bbs) {
  HostFileSettings settings;
  settings.doorDirectory = bbs.string();
  settings.captureDirectory = bbs.string();
  HostConfigRecord config;
  DoorInfoRecord info;
  BuildHostConfig(settings, config);
  BuildDoorInfo(settings, info);
  std::string error;
  if (!WriteRecordFile((bbs / "CONFIG.1").string(), config.bytes, sizeof config.bytes, error) ||
      !WriteRecordFile((bbs / "SXDOOR.1").string(), info.bytes, sizeof info.bytes, error))
    Fail("cannot write the host files: " + error);
}

// A temporary folder named after PREFIX, removed with everything in it at the end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) Fail(std::string("mkdtemp: ") + std::strerror(errno));
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The benchmark's main: a reader gone is no signal, a failure is reported
// under the benchmark's NAME.
template <typename Run>
int Main(const char* name, Run run) {
  signal(SIGPIPE, SIG_IGN);
  try {
    return run();
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", name, failure.message.c_str());
    return 1;
  }
}

}  // namespace door_bench
