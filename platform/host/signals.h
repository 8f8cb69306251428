#pragma once
// The host's signals: SIGTERM, SIGHUP and SIGINT end the program in order,
// SIGWINCH and SIGCONT ask for the screen to be drawn again. The handlers only
// note the signal and write to a wake pipe, so a wait in progress ends; the
// machine acts on the note at its next call.

#include "platform/host/wake_sources.h"

namespace platform::host {

// A write to a terminal or socket that went away fails instead of killing us.
void IgnoreBrokenPipe();
// Opens the wake pipe and installs the handlers.
void InstallSignals();

// The first ending signal received, 0 while none has come.
int EndingSignal();
// True once after each SIGWINCH, or each SIGCONT.
bool TakeWindowChanged();
bool TakeContinued();

// The wake pipe as a source of the host's wait: watched in every wait.
WakeSource SignalWakeSource();

}  // namespace platform::host
