#pragma once
// The version every Chimewell program reports with --version: the door's,
// as its banner shows it. The package takes its version from here too
// (CMakeLists.txt reads this line).

#include <cstdio>
#include <cstring>

namespace platform::host {

inline constexpr const char* ChimewellVersion = "1.0b";

// "--help" or "--version" as the first argument: prints the help text or the
// program's name and version on standard output and answers true, with the
// exit code to end with (0, or 1 when standard output would not take it).
// Any other argument is the program's own business.
inline bool AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* help, int& exitCode) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--help") == 0)
    std::fputs(help, stdout);
  else if (std::strcmp(argv[1], "--version") == 0)
    std::printf("%s %s\n", program, ChimewellVersion);
  else
    return false;
  exitCode = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  return true;
}

}  // namespace platform::host
