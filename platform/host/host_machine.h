#pragma once
// The host machine: the real clock, the sysop's terminal as the PC's screen
// and keyboard (or none when standard output is not a terminal), the speaker
// chosen by CHIMEWELL_SPEAKER, and signals that end the program in order.

namespace platform::host {

// Sets the host up and installs it as the machine. A malformed
// CHIMEWELL_SPEAKER or CHIMEWELL_ROWS, or a speaker that will not open, is
// held to stop start-up as every bad setting does (platform/settings.h).
void InstallHostMachine(int argc, char** argv);

}  // namespace platform::host
