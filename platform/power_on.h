#pragma once
// Power-on: the machine under the services is installed and the PC comes up
// with it, as its settings say.

namespace platform {

class Machine;

// Installs the machine (InstallMachine), brings the display up blank as the
// adapter CHIMEWELL_ADAPTER names (a VGA when unset or rejected), and reads
// the heap's setting, so that a malformed value stops start-up before the
// door runs.
void PowerOnMachine(Machine* machine);

}  // namespace platform
