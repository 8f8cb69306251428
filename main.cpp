/*
 * Answers a request for the help or version text and leaves with the code that call set. Otherwise
 * it installs the host machine with the command line and hands control to ChimewellMain, which
 * ends the process.
 */
#include "pager/program.h"
#include "platform/host/host_machine.h"
#include "platform/host/program_version.h"

namespace {

const char* const Help =
    "Usage: chimewell NODE\n"
    "The sysop pager door of a System/X BBS: the BBS runs it for one caller on node NODE\n"
    "(1 to 255), with SYSTEM naming the BBS directory that holds CONFIG.NODE.\n"
    "\n"
    "  chimewell --help      this text\n"
    "  chimewell --version   the version\n"
    "\n"
    "The caller's line, the speaker, the log and the other settings are environment\n"
    "variables (CHIMEWELL_COM1, CHIMEWELL_SPEAKER, CHIMEWELL_LOG, ...). See chimewell(1)\n"
    "and the README (/usr/share/doc/chimewell/README.md where the package is installed).\n";

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  // Asked before anything else, so that the sysop's terminal is not touched.
  if (platform::host::AnswerHelpOrVersion(argc, argv, "chimewell", Help, exitCode)) return exitCode;
  platform::host::InstallHostMachine(argc, argv);
  // Declared noreturn, so nothing is returned after it; exitCode serves the help and version path.
  ChimewellMain();
}
