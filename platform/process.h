#pragma once
// The DOS process services the door relies on: its arguments and environment,
// the exit chain, halting with an exit code and the I/O error exit.

#include <string>

#include "platform/short_string.h"

namespace platform {

// Arguments after the program name; Argument(1) is the first, "" past the end.
int ArgumentCount();
std::string Argument(int index);

// Value of an environment variable, "" when it is unset.
std::string EnvironmentValue(const char* name);

// The exit chain. A step that hooks itself in remembers the present head,
// installs itself, and when it runs puts the remembered step back, so the
// steps run last registered first. Halt runs the chain until it is empty.
using ExitStep = void (*)();
extern ExitStep ExitChainHead;

// Runs the exit chain, restores the host (terminal modes, speaker) and ends the
// program with the code. Never returns.
[[noreturn]] void Halt(int exitCode);

// A failed file operation: reports the DOS error number, the operation and the
// path on the local console (and on standard error when headless), then halts
// with the error number as exit code.
[[noreturn]] void IoErrorExit(int errorNumber, const char* operation, const ShortString& path);

// Text of a DOS error number, e.g. "File not found" for 2.
const char* DosErrorText(int errorNumber);

}  // namespace platform
