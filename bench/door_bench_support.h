// What the benchmarks that run the real door share: ending a run with a
// message, the clock, finding the programs beside the benchmark, the text a
// terminal is sent, a local session's host files and a temporary folder.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

// Ends a bare poll() loop started beside the door.
inline void StopBarePollLoop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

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
