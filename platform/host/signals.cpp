#include "platform/host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace platform::host {

namespace {

// Set by the handlers, acted on at the next machine call.
volatile sig_atomic_t Ending = 0;
volatile sig_atomic_t HungUp = 0;
volatile sig_atomic_t WindowChanged = 0;
volatile sig_atomic_t Continued = 0;
// Written by the handlers so that a poll() in progress wakes up.
int WakeRead = -1, WakeWrite = -1;

void OnSignal(int signalNumber) {
  int saved = errno;
  if (signalNumber == SIGWINCH)
    WindowChanged = 1;
  else if (signalNumber == SIGHUP)
    HungUp = 1;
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

// The terminal as it was before the door touched it, and what puts the
// drawing's state back (cursor shown, colours off), for the fault handler,
// which may use nothing but async-signal-safe calls.
bool HaveTerminalModes = false;
termios TerminalModes;
char RestoreText[256];
size_t RestoreTextLength = 0;

// Faults end the program by their own action; the handler only gives the
// terminal back first, then lets the action it replaced (the default, or a
// sanitizer's report) take the signal.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
struct sigaction PreviousFaultAction[NSIG];

void OnFault(int signalNumber, siginfo_t* info, void*) {
  if (RestoreTextLength > 0) {
    ssize_t ignored = write(STDOUT_FILENO, RestoreText, RestoreTextLength);
    (void)ignored;
  }
  if (HaveTerminalModes) tcsetattr(STDIN_FILENO, TCSANOW, &TerminalModes);
  sigaction(signalNumber, &PreviousFaultAction[signalNumber], nullptr);
  // A fault of an instruction comes back when the handler returns; a signal
  // sent by kill, raise or abort is sent again (delivered on return).
  if (info == nullptr || info->si_code <= 0) raise(signalNumber);
}

// A stack of its own, so that the fault handler also runs after a stack overflow.
alignas(16) char FaultStack[64 * 1024];

void UseFaultStack() {
  stack_t present;
  if (sigaltstack(nullptr, &present) == 0 && (present.ss_flags & SS_DISABLE) == 0) return;  // one is set
  stack_t stack;
  stack.ss_sp = FaultStack;
  stack.ss_size = sizeof FaultStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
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
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &TerminalModes) == 0) HaveTerminalModes = true;

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGCONT}) sigaction(s, &action, nullptr);
  // The other signals whose default ends the process end it in order too,
  // unless something before us (a profiler, an inherited "ignore") took them.
  std::vector<int> others = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGXFSZ, SIGPWR,  SIGIO,   SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) others.push_back(s);
  // One call a signal: ours goes in and the one it replaced comes back
  // unless that was the default. They are held off meanwhile, so none meets
  // our handler where another action stays.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int s : others) {
    struct sigaction replaced;
    if (sigaction(s, &action, &replaced) != 0) continue;
    if ((replaced.sa_flags & SA_SIGINFO) != 0 || replaced.sa_handler != SIG_DFL) sigaction(s, &replaced, nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);

  UseFaultStack();
  struct sigaction fault;
  std::memset(&fault, 0, sizeof fault);
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&fault.sa_mask);
  for (int s : FaultSignals) sigaction(s, &fault, &PreviousFaultAction[s]);
}

void SetTerminalRestoreText(const std::string& text) {
  RestoreTextLength = 0;  // never half a text while it changes
  size_t n = std::min(text.size(), sizeof RestoreText);
  std::memcpy(RestoreText, text.data(), n);
  RestoreTextLength = n;
}

int EndingSignal() { return Ending; }

bool HangUpPending() { return HungUp != 0; }

bool TakeHangUp() {
  if (!HungUp) return false;
  HungUp = 0;
  return true;
}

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
