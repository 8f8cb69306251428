// chimewell-wavtones: prints the tones of a speaker recording, one line per
// segment, "start_ms duration_ms hertz" (hertz 0 for silence), so a test of
// the real door can check what its speaker played.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/program_version.h"
#include "tools/wav_tones.h"

namespace {

const char* const Usage =
    "Usage: chimewell-wavtones FILE.wav\n"
    "Prints the segments of the recording as \"start_ms duration_ms hertz\" lines,\n"
    "hertz 0 for silence.\n"
    "       chimewell-wavtones --help | --version\n"
    "See chimewell-wavtones(1).\n";

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  if (argc == 2 && platform::host::AnswerHelpOrVersion(argc, argv, "chimewell-wavtones", Usage, exitCode))
    return exitCode;
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(Usage, stderr);
    return 2;
  }
  wavtones::WavInfo info;
  std::vector<wavtones::ToneSegment> segments;
  std::string error;
  if (!wavtones::ReadWavTones(argv[1], info, segments, error)) {
    std::fprintf(stderr, "chimewell-wavtones: %s\n", error.c_str());
    return 1;
  }
  for (const wavtones::ToneSegment& s : segments) {
    uint64_t start = wavtones::SampleMs(s.startSample, info.rate);
    uint64_t end = wavtones::SampleMs(s.endSample, info.rate);
    std::printf("%llu %llu %u\n", static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(end - start), s.hertz);
  }
  return 0;
}
