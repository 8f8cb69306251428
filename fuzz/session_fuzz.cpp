// A whole session on the simulated machine driven by fuzzed events: the
// records' flags, time left, user name and macros; the sysop's keys (every
// command key among random ones) at random times; a caller on line typing
// random bytes, whose carrier may go at any moment. However it goes, the door
// ends in order with exit code 0 within its limits, and the BBS gets SXDOOR.1
// back whole, 1453 bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "fuzz/fuzz_bbs.h"
#include "fuzz/fuzz_check.h"
#include "pager/pager.h"
#include "platform/process.h"
#include "platform/sim/sim_machine.h"
#include "support/fake_caller_line.h"
#include "support/sim_door.h"

namespace {

constexpr uint8_t SysopScans[] = {ScanAltQ, ScanAltA, ScanAltS, ScanAltF,  ScanAltH, ScanAltX, ScanAltC,
                                  ScanF1,   ScanF10,  ScanHome, ScanUp,    ScanPgUp, ScanLeft, ScanRight,
                                  ScanEnd,  ScanDown, ScanPgDn, ScanShiftF1, 90,     ScanCtrlF10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  SimBbs& bbs = FuzzBbs();
  static const HostConfigRecord defaultConfig = bbs.config;
  static const DoorInfoRecord defaultInfo = bbs.info;
  bbs.config = defaultConfig;
  bbs.info = defaultInfo;
  bbs.config.SetString(HostConfigField::doorDirectory, bbs.dir, 80);
  bbs.config.SetString(HostConfigField::captureDirectory, bbs.dir, 80);
  bbs.config.SetByte(HostConfigField::localAnsiNoColour, in.ConsumeBool());
  for (int m = in.ConsumeIntegralInRange(0, 3); m > 0; --m)
    bbs.config.SetString(SysopMacroOffset(in.ConsumeIntegralInRange(1, 20)), in.ConsumeRandomLengthString(65), 65);
  bbs.info.SetFlag(DoorInfoField::sysopAvailable, in.ConsumeBool());
  bbs.info.SetFlag(DoorInfoField::statusLineOn, in.ConsumeBool());
  bbs.info.SetFlag(DoorInfoField::captureOn, in.ConsumeBool());
  bbs.info.SetString(DoorInfoField::hostGraphicsMode, in.ConsumeBool() ? "ANS" : "ASC", 3);
  bbs.info.SetString(DoorInfoField::userName, in.ConsumeRandomLengthString(30), 30);
  const int32_t secondsLeft = in.ConsumeIntegralInRange<int32_t>(-100, 20000);
  bbs.info.SetInt32(DoorInfoField::secondsLeft, secondsLeft);
  bbs.info.SetFlag(DoorInfoField::localSession, true);  // the line is attached after start-up
  bbs.Write(1);

  StartSimDoor(bbs, 1);
  FUZZ_CHECK(RunDoorStartupOnly() == -1, "start-up on valid records stopped");
  const uint64_t startMs = platform::sim::NowMs();
  FakeCallerLine line;
  const bool remote = in.ConsumeBool();
  if (remote) line.Attach();

  // FUZZ_TRACE=1 prints the session's events and how it ended.
  static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "remote %d available %d panel %d capture %d secondsLeft %d\n", remote,
                 bbs.info.Flag(DoorInfoField::sysopAvailable), bbs.info.Flag(DoorInfoField::statusLineOn),
                 bbs.info.Flag(DoorInfoField::captureOn), secondsLeft);
  uint64_t lastEventMs = startMs;
  int timeKeys = 0;  // PgUp presses, each 300 s more
  while (in.remaining_bytes() > 0) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    const uint64_t at = startMs + in.ConsumeIntegralInRange<uint64_t>(0, 400000);
    if (kind < 60) {
      const uint8_t scan = SysopScans[kind % std::size(SysopScans)];
      platform::sim::ScheduleExtendedKey(at, scan);
      timeKeys += scan == ScanPgUp;
    } else if (kind < 70) {
      platform::sim::ScheduleExtendedKey(at, in.ConsumeIntegral<uint8_t>());
    } else if (kind < 150) {
      platform::sim::ScheduleKey(at, in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    } else if (kind < 250) {
      if (!remote) continue;
      line.Type(at, in.ConsumeRandomLengthString(64), in.ConsumeIntegralInRange<uint64_t>(0, 300));
    } else {
      if (remote) line.carrierDropMs = at;
      continue;
    }
    if (trace) std::fprintf(stderr, "event kind %u at +%llu ms\n", kind, static_cast<unsigned long long>(at - startMs));
    lastEventMs = std::max(lastEventMs, at);
  }
  // The caller's bytes arrive in order of time.
  std::stable_sort(line.incoming.begin(), line.incoming.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const int code = platform::sim::RunUntilHalt([] {
    RunPager();
    platform::Halt(0);
  });
  FUZZ_CHECK(code == 0, "the session ended with exit code %d", code);
  // Ended by the pager, a sysop key, the carrier, the time limit or 300 s
  // without a key, whichever came first; the inactivity limit does not apply
  // in a chat, which the time limit ends.
  const uint64_t endMs = platform::sim::NowMs();
  if (trace)
    std::fprintf(stderr, "ended at +%llu ms, last event +%llu ms, chat %d carrier lost %d\n",
                 static_cast<unsigned long long>(endMs - startMs), static_cast<unsigned long long>(lastEventMs - startMs),
                 DoorInfo.Flag(DoorInfoField::chatStarted), DoorInfo.Flag(DoorInfoField::carrierLost));
  const uint64_t timeLimitMs = startMs + static_cast<uint64_t>(std::max(secondsLeft, 0) + 300 * timeKeys) * 1000;
  FUZZ_CHECK(endMs <= std::max(lastEventMs + 420000, timeLimitMs + 60000),
             "the session ran %llu ms past its last event, time limit at +%llu ms",
             static_cast<unsigned long long>(endMs - lastEventMs),
             static_cast<unsigned long long>(timeLimitMs - startMs));
  const std::string written = bbs.ReadFile("SXDOOR.1");
  FUZZ_CHECK(written.size() == 1453, "SXDOOR.1 written back with %zu bytes", written.size());
  if (remote && line.carrierDropMs <= endMs && DoorInfo.Flag(DoorInfoField::carrierLost))
    FUZZ_CHECK(written[DoorInfoField::carrierLost] == 1, "carrierLost not written back");
  line.Detach();
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  std::remove((bbs.dir + "/SXCAP1.CAP").c_str());
  return 0;
}
