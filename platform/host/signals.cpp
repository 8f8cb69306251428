#include "platform/host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform::host {

namespace {

// Set by the handlers, acted on at the next machine call.
volatile sig_atomic_t Ending = 0;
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
  else if (Ending == 0)
    Ending = signalNumber;
  if (WakeWrite >= 0) {
    char byte = 0;
    ssize_t ignored = write(WakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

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

int EndingSignal() { return Ending; }

bool TakeWindowChanged() {
  if (!WindowChanged) return false;
  WindowChanged = 0;
  return true;
}

bool TakeContinued() {
  if (!Continued) return false;
  Continued = 0;
  return true;
}

WakeSource SignalWakeSource() {
  return {[](WaitKind) {
            return WakeSource::Watch{WakeRead, POLLIN};
          },
          [](short revents) {
            if ((revents & POLLIN) == 0) return;
            char drain[64];
            while (read(WakeRead, drain, sizeof drain) > 0) {
            }
          }};
}

}  // namespace platform::host
