// A whole session on the simulated machine driven by fuzzed events: the
// records' flags, time left, user name and macros; the sysop's keys (every
// command key among random ones) at random times; in a remote session a
// caller behind the real serial layer and a UART model (any chip, rate and
// pacing) who types random bytes with line errors and breaks, changes modem
// lines, stops reading, and may lose the carrier at any moment. However it
// goes, the door ends in order with exit code 0 within its limits, leaves DTR
// and RTS up, and the BBS gets SXDOOR.1 back whole, 1453 bytes.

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
#include "platform/pc/uart_model.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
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
  // A chat runs to the time limit, and every simulated second of a remote
  // session costs real time: at most an hour keeps each run within the
  // fuzzer's time-out under load (large times are the unit tests' part).
  const int32_t secondsLeft = in.ConsumeIntegralInRange<int32_t>(-100, 3600);
  bbs.info.SetInt32(DoorInfoField::secondsLeft, secondsLeft);
  const bool remote = in.ConsumeBool();
  bbs.info.SetFlag(DoorInfoField::localSession, !remote);
  bbs.config.SetByte(HostConfigField::comPortNumber, 1);
  static constexpr int32_t Rates[] = {0, 300, 2400, 9600, 19200, 38400, 57600, 115200};
  bbs.info.SetInt32(DoorInfoField::portBaud, Rates[in.ConsumeIntegralInRange<size_t>(0, 7)]);
  bbs.Write(1);

  platform::sim::ScriptedLine line(in.ConsumeBool() ? platform::sim::Pacing::Paced : platform::sim::Pacing::Unpaced);
  platform::sim::SimOptions options;
  if (remote) {
    platform::UartWiring wiring = platform::StandardUartWiring(1);
    wiring.chip = static_cast<platform::UartChip>(in.ConsumeIntegralInRange(0, 3));
    wiring.baud = 38400;
    wiring.line = &line;
    options.uarts.push_back(wiring);
  }
  StartSimDoor(bbs, 1, options);
  const uint64_t startMs = platform::sim::NowMs();

  // FUZZ_TRACE=1 prints the session's events and how it ended.
  static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "remote %d available %d panel %d capture %d secondsLeft %d\n", remote,
                 bbs.info.Flag(DoorInfoField::sysopAvailable), bbs.info.Flag(DoorInfoField::statusLineOn),
                 bbs.info.Flag(DoorInfoField::captureOn), secondsLeft);
  uint64_t lastEventMs = startMs;
  uint64_t carrierDropMs = ~0ull;
  int timeKeys = 0;  // PgUp presses, each 300 s more
  while (in.remaining_bytes() > 0) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    const uint64_t at = startMs + in.ConsumeIntegralInRange<uint64_t>(0, 400000);
    if (kind < 60) {
      const uint8_t scan = SysopScans[kind % std::size(SysopScans)];
      platform::sim::ScheduleExtendedKey(at, scan);
      timeKeys += scan == ScanPgUp;
    } else if (kind < 70) {
      const uint8_t scan = in.ConsumeIntegral<uint8_t>();  // any, PgUp among them
      platform::sim::ScheduleExtendedKey(at, scan);
      timeKeys += scan == ScanPgUp;
    } else if (kind < 150) {
      const uint8_t character = in.ConsumeIntegral<uint8_t>();
      const uint8_t scan = in.ConsumeIntegral<uint8_t>();
      platform::sim::ScheduleKey(at, character, scan);
      timeKeys += character == 0 && scan == ScanPgUp;  // a character 0 makes it an extended key
    } else if (!remote) {
      continue;
    } else if (kind < 230) {
      line.SendAt(at, in.ConsumeRandomLengthString(64), in.ConsumeIntegralInRange<uint64_t>(0, 300));
    } else if (kind < 238) {
      line.SendByteAt(at, {in.ConsumeIntegral<uint8_t>(),
                           static_cast<uint8_t>(in.ConsumeIntegral<uint8_t>() & uart::LsrErrorBits)});
    } else if (kind < 242) {
      line.SendBreakAt(at);
    } else if (kind < 246) {
      line.StopReadingAt(at, in.ConsumeBool() ? ~0ull : at + in.ConsumeIntegralInRange<uint64_t>(0, 20000));
    } else if (kind < 250) {
      const uint8_t bits = in.ConsumeIntegral<uint8_t>();
      line.SetInputsAt(at, {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
      if (!(bits & 8)) carrierDropMs = std::min(carrierDropMs, at);
    } else {
      line.DropCarrierAt(at);
      carrierDropMs = std::min(carrierDropMs, at);
    }
    if (trace) std::fprintf(stderr, "event kind %u at +%llu ms\n", kind, static_cast<unsigned long long>(at - startMs));
    lastEventMs = std::max(lastEventMs, at);
  }

  const int code = RunDoor();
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
  if (remote) {
    // The caller stays on line for the BBS: closing the port leaves DTR and RTS up.
    FUZZ_CHECK(line.LastControl().dtr && line.LastControl().rts, "DTR %d RTS %d after the end",
               line.LastControl().dtr, line.LastControl().rts);
    if (written[DoorInfoField::carrierLost] != bbs.info.Byte(DoorInfoField::carrierLost))
      FUZZ_CHECK(carrierDropMs <= endMs, "carrierLost written without a carrier loss");
  }
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  std::remove((bbs.dir + "/SXCAP1.CAP").c_str());
  return 0;
}
