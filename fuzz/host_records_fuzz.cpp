// The host records as a BBS could leave them: number texts read against a
// second reading of the rule, and a door started on CONFIG.n and SXDOOR.n
// patched with fuzzed bytes (every field, the port overrides, the status
// panel's texts, reals and colours, a fuzzed node argument). Start-up either
// stops with exit code 0 or runs; the panel is drawn; the write-back gives
// the BBS its 1453 bytes back changed only in the time left.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/status_line.h"
#include "fuzz/fuzz_bbs.h"
#include "fuzz/fuzz_check.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

namespace {

// The number-text rule read a second way: blanks, a sign, decimal digits or
// "$" and hex digits, nothing after; decimal within the signed 32-bit range,
// hexadecimal any 32-bit pattern, which a "-" negates.
bool ReferenceNumber(const std::string& text, int32_t& value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  unsigned __int128 magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (!hex && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  uint32_t bits = static_cast<uint32_t>(magnitude);
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

template <size_t Size>
void Patch(FuzzedDataProvider& in, HostRecord<Size>& record, int patches) {
  for (int p = 0; p < patches && in.remaining_bytes() > 0; ++p) {
    size_t at = in.ConsumeIntegralInRange<size_t>(0, Size - 1);
    std::string bytes = in.ConsumeRandomLengthString(64);
    for (size_t k = 0; k < bytes.size() && at + k < Size; ++k)
      record.SetByte(at + k, static_cast<uint8_t>(bytes[k]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  const std::string text = in.ConsumeRandomLengthString(255);
  int32_t value = 0x5A5A5A5A, expected = 0;
  const bool valid = ParseNumberText(ShortString(text), value);
  const bool expectedValid = ReferenceNumber(text, expected);
  FUZZ_CHECK(valid == expectedValid && (!valid || value == expected), "\"%s\": %d %d, reference %d %d", text.c_str(),
             valid, value, expectedValid, expected);
  FUZZ_CHECK(NumberOf(ShortString(text)) == (valid ? value : 0), "NumberOf disagrees with the rule");

  SimBbs& bbs = FuzzBbs();
  static const HostConfigRecord defaultConfig = bbs.config;  // valid records for a local session
  static const DoorInfoRecord defaultInfo = bbs.info;
  bbs.config = defaultConfig;
  bbs.info = defaultInfo;
  Patch(in, bbs.config, in.ConsumeIntegralInRange(0, 8));
  Patch(in, bbs.info, in.ConsumeIntegralInRange(0, 8));
  // The files stay in the scratch folder; a remote session fails to open its
  // port on this machine, which has no UART.
  bbs.config.SetString(HostConfigField::doorDirectory, bbs.dir, 80);
  bbs.config.SetString(HostConfigField::captureDirectory, bbs.dir, 80);
  if (in.ConsumeBool()) bbs.info.SetFlag(DoorInfoField::localSession, true);
  bbs.Write(1);
  const std::string before = bbs.ReadFile("SXDOOR.1");
  std::string argument = in.ConsumeBool() ? in.ConsumeRandomLengthString(12) : "1";

  platform::sim::SimOptions options;
  options.arguments = {argument};
  options.environment["SYSTEM"] = bbs.dir;
  platform::sim::StartSimMachine(options);
  ResetDoorRuntime();
  const int started = RunDoorStartupOnly();
  if (started == -1) {
    const int drawn = platform::sim::RunUntilHalt([] {
      DrawStatus(StatusPaint);
      DrawStatus(StatusFull);
      DrawStatus(StatusFlags);
      DrawStatus(StatusTimeAndMemory);
      ToggleStatusLine();
      ToggleStatusLine();
    });
    FUZZ_CHECK(drawn == -1, "the status panel ended the program (%d)", drawn);
    platform::sim::AdvanceMs(in.ConsumeIntegralInRange<uint64_t>(0, 100000));
    const int shut = platform::sim::RunUntilHalt([] { DoorShutdown(); });
    FUZZ_CHECK(shut == -1, "shutdown halted (%d)", shut);
    const std::string after = bbs.ReadFile("SXDOOR.1");
    FUZZ_CHECK(after.size() == 1453, "SXDOOR.1 written back with %zu bytes", after.size());
    // The panel toggled twice stores its flag as the door does, 0 or 1.
    const size_t panel = DoorInfoField::statusLineOn;
    FUZZ_CHECK(after[panel] == (before[panel] != 0 ? 1 : 0), "panel flag %d from %d", after[panel], before[panel]);
    for (size_t i = 0; i < after.size(); ++i)
      FUZZ_CHECK(after[i] == before[i] || (i >= 368 && i <= 371) || i == panel, "byte %zu changed by the write-back",
                 i);
  } else {
    FUZZ_CHECK(started == 0, "start-up ended with %d", started);
    FUZZ_CHECK(bbs.ReadFile("SXDOOR.1") == before, "SXDOOR.1 written by a start-up that stopped");
  }
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  std::remove((bbs.dir + "/SXCAP1.CAP").c_str());
  return 0;
}
