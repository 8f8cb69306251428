/*
 * Reads arguments and environment from the installed machine and ends the program through Halt,
 * which empties the exit chain before the machine terminates. IoErrorExit is the failure route
 * into it: one report goes to the console, the machine and the session log, and its error number
 * becomes the exit code.
 */
#include "platform/process.h"

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/session_log.h"

namespace platform {

ExitStep ExitChainHead = nullptr;

int ArgumentCount() { return CurrentMachine().ArgumentCount(); }

std::string Argument(int index) {
  // Arguments count from 1, so the machine is asked only for indexes 1 to ArgumentCount(); 0 or a
  // negative index gives "".
  if (index < 1 || index > ArgumentCount()) return {};
  return CurrentMachine().Argument(index);
}

std::string EnvironmentValue(const char* name) { return CurrentMachine().EnvironmentValue(name); }

void Halt(int exitCode) {
  // Each step unlinks itself (or is unlinked here) before it runs, so a step
  // that halts again cannot run twice.
  while (ExitChainHead != nullptr) {
    ExitStep step = ExitChainHead;
    // Cleared before the call, so that the step can put the one it remembered back as head;
    // clearing after it would drop the rest of the chain.
    ExitChainHead = nullptr;
    step();
  }
  CurrentMachine().Terminate(exitCode);
  std::abort();  // a machine's Terminate never returns
}

const char* DosErrorText(int errorNumber) {
  switch (errorNumber) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 15: return "Invalid drive number";
    case 32: return "Sharing violation";
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 152: return "Drive not ready";
    case 162: return "Hardware failure";
    default: return "I/O error";
  }
}

void IoErrorExit(int errorNumber, const char* operation, const ShortString& path) {
  std::string report = "\xFE I/O error " + std::to_string(errorNumber) + " (" + DosErrorText(errorNumber) +
                       ") on " + operation + ": " + path.Str();
  WriteText("\r\n");
  WriteText(report.c_str());
  WriteLineEnd();
  CurrentMachine().ReportText(report + "\n");
  // Has to come before Halt, which does not return.
  NoteFailure(report);
  Halt(errorNumber);
}

}  // namespace platform
