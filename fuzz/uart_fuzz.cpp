// The UART models driven by random register sequences against a random line:
// any chip, rate and pacing; a far end that sends bytes with line errors and
// breaks, changes its modem lines, drops carrier and stops reading; writes and
// reads of every register, FIFO resets, loopback, the divisor latch, time
// passing. Nothing crashes or grows without bound; IIR always names a cause
// the chip has; what the program reads from RBR while LSR says data is ready
// came from the line in order, and what the line received the program wrote
// to THR in order (a FIFO reset may drop bytes, never reorder or invent them).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr uint16_t Base = 0x3F8;

// Whether every byte of part appears in whole in order (masked to the bits
// every frame carries).
bool InOrderWithin(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole, uint8_t mask) {
  size_t j = 0;
  for (uint8_t b : part) {
    while (j < whole.size() && (whole[j] & mask) != (b & mask)) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  platform::sim::ScriptedLine line(in.ConsumeBool() ? platform::sim::Pacing::Paced : platform::sim::Pacing::Unpaced);
  platform::sim::SimOptions options;
  platform::UartWiring wiring;
  wiring.base = Base;
  wiring.irq = 4;
  const uint8_t chip = in.ConsumeIntegralInRange<uint8_t>(0, 3);
  wiring.chip = static_cast<platform::UartChip>(chip);
  static constexpr uint32_t Rates[] = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200};
  wiring.baud = Rates[in.ConsumeIntegralInRange<size_t>(0, 7)];
  const bool wired = in.ConsumeIntegralInRange(0, 15) != 0;
  wiring.line = wired ? &line : nullptr;
  options.uarts.push_back(wiring);
  platform::sim::StartSimMachine(options);
  const uint64_t startMs = platform::sim::NowMs();

  // The far end's script.
  struct Scripted {
    uint64_t atMs;
    uint8_t value;
  };
  std::vector<Scripted> scripted;
  for (int events = in.ConsumeIntegralInRange(0, 12); events > 0; --events) {
    const uint64_t at = startMs + in.ConsumeIntegralInRange<uint64_t>(0, 2000);
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
      case 1: {
        std::string bytes = in.ConsumeRandomLengthString(64);
        const uint64_t gap = in.ConsumeIntegralInRange<uint64_t>(0, 3);
        line.SendAt(at, bytes, gap);
        for (size_t k = 0; k < bytes.size(); ++k) scripted.push_back({at + k * gap, static_cast<uint8_t>(bytes[k])});
        break;
      }
      case 2: {
        platform::LineByte byte{in.ConsumeIntegral<uint8_t>(),
                                static_cast<uint8_t>(in.ConsumeIntegral<uint8_t>() & uart::LsrErrorBits)};
        line.SendByteAt(at, byte);
        scripted.push_back({at, byte.value});
        break;
      }
      case 3: line.SendBreakAt(at); scripted.push_back({at, 0}); break;
      case 4: {
        uint8_t bits = in.ConsumeIntegral<uint8_t>();
        line.SetInputsAt(at, {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
        break;
      }
      case 5: line.DropCarrierAt(at); break;
      case 6: line.StopReadingAt(at, in.ConsumeBool() ? ~0ull : at + in.ConsumeIntegralInRange<uint64_t>(0, 500));
    }
  }
  // The far end sends in order of time (the script's order among equal times).
  std::stable_sort(scripted.begin(), scripted.end(),
                   [](const Scripted& a, const Scripted& b) { return a.atMs < b.atMs; });
  std::vector<uint8_t> scriptedValues;
  for (const Scripted& s : scripted) scriptedValues.push_back(s.value);

  uint8_t lcr = 0x03;
  bool narrowed = false, loopedBack = false;
  std::vector<uint8_t> read, written;
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegral<uint8_t>();
    const uint16_t reg = op & 7;
    if (op < 0x70) {
      uint8_t value = in.ConsumeIntegral<uint8_t>();
      if (reg == uart::Lcr) {
        lcr = value;
        if ((value & uart::LcrWordLengthMask) != 3) narrowed = true;
      }
      if (reg == uart::Mcr && (value & uart::McrLoopback)) loopedBack = true;
      if (reg == uart::Thr && !(lcr & uart::LcrDlab)) written.push_back(value);
      platform::PortOut(Base + reg, value);
    } else if (op < 0xE0) {
      if (reg == uart::Rbr && !(lcr & uart::LcrDlab)) {
        const bool ready = platform::PortIn(Base + uart::Lsr) & uart::LsrDataReady;
        const uint8_t value = platform::PortIn(Base + uart::Rbr);
        if (ready) read.push_back(value);
      } else {
        const uint8_t value = platform::PortIn(Base + reg);
        if (reg == uart::Iir) {
          const uint8_t cause = value & 0x0F;
          FUZZ_CHECK(cause == 0x01 || cause == 0x00 || cause == 0x02 || cause == 0x04 || cause == 0x06 ||
                         (cause == 0x0C && chip >= 2),
                     "IIR %02X on chip %u", value, chip);
          FUZZ_CHECK((value & 0x30) == 0, "IIR %02X has bits 4 and 5 set", value);
          if (chip < 2) FUZZ_CHECK((value & 0xC0) == 0, "IIR %02X shows a FIFO on chip %u", value, chip);
        }
      }
    } else {
      platform::sim::RunForUs(in.ConsumeIntegralInRange<uint64_t>(0, 200000));
    }
  }
  platform::sim::RunForUs(100000);

  if (wired && !loopedBack) {
    const uint8_t mask = narrowed ? 0x1F : 0xFF;
    std::vector<uint8_t> sent;
    for (const auto& s : line.SentBytes()) sent.push_back(s.value);
    FUZZ_CHECK(InOrderWithin(sent, written, mask), "the line got %zu bytes not written in that order", sent.size());
    FUZZ_CHECK(InOrderWithin(read, scriptedValues, mask), "%zu bytes read that the line did not send in that order",
               read.size());
    FUZZ_CHECK(line.Waiting() <= scripted.size(), "the line holds more than was scripted");
  }
  platform::RemoveUarts();
  return 0;
}
