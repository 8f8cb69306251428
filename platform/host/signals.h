#pragma once
// The host's signals: SIGTERM, SIGINT, SIGQUIT and the other signals whose
// default ends a process end the program in order, SIGHUP too unless the
// session is remote (then it is the caller's hang-up), SIGWINCH and SIGCONT
// ask for the screen to be drawn again. The handlers only note the signal and
// write to a wake pipe, so a wait in progress ends; the machine acts on the
// note at its next call. A fault (SIGSEGV, SIGABRT, ...) still ends the
// program by its own action, once the terminal has been put back.

#include <string>

#include "platform/host/wake_sources.h"

namespace platform::host {

// A write to a terminal or socket that went away fails instead of killing us.
void IgnoreBrokenPipe();
// Opens the wake pipe, notes the terminal's modes and installs the handlers.
// Runs before anything changes the terminal, so that no signal finds it raw
// without a handler that will restore it.
void InstallSignals();
// What a fault writes to standard output before it ends the program.
void SetTerminalRestoreText(const std::string& text);

// The first ending signal received, 0 while none has come. SIGHUP is not
// one of them: the machine decides what a hang-up means (the caller is gone
// on a remote session; otherwise the program ends as for the others).
int EndingSignal();
// A SIGHUP has come and the machine has not yet acted on it; taking it
// answers true once.
bool HangUpPending();
bool TakeHangUp();
// True once after each SIGWINCH, or each SIGCONT.
bool TakeWindowChanged();
bool TakeContinued();

// The wake pipe as a source of the host's wait: watched in every wait.
WakeSource SignalWakeSource();

}  // namespace platform::host
