#pragma once
// Reading the terminfo entry that setupterm() loaded.

#include <string>

namespace platform::host {

// A string capability of the entry; empty when the entry lacks it or the
// name is not a string capability.
std::string TerminfoString(const char* capability);

}  // namespace platform::host
