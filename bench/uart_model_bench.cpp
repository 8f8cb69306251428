// Bytes a second through a UART model's registers on an unpaced line, both
// ways, polled as a driver with the FIFO on does: the model's own share of
// the emulated serial path, which as a whole aims at 20 MB/s or more.

#include <benchmark/benchmark.h>

#include "platform/pc/ports.h"
#include "platform/pc/uart_line.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace uart;

constexpr uint16_t Base = 0x3F8;

// A far end that takes everything and always has more to send.
class EndlessLine : public platform::UartLine {
 public:
  bool Receive(platform::LineByte& byte) override {
    byte.value = static_cast<uint8_t>(next_++);
    byte.errors = 0;
    return true;
  }
  bool Transmit(uint8_t byte) override {
    sum_ += byte;
    return true;
  }
  platform::LineInputs Inputs() override { return {true, true, false, true}; }
  void Control(const platform::LineControl&) override {}
  void Format(const platform::LineFormat&) override {}
  bool Paced() const override { return false; }
  uint64_t sum_ = 0;

 private:
  unsigned next_ = 0;
};

void StartWith(EndlessLine& line) {
  platform::sim::SimOptions options;
  platform::UartWiring wiring;
  wiring.line = &line;
  options.uarts.push_back(wiring);
  platform::sim::StartSimMachine(options);
  platform::PortOut(Base + Fcr, 0xC7);
}

void BM_UartSendUnpaced(benchmark::State& state) {
  EndlessLine line;
  StartWith(line);
  for (auto _ : state) {
    // Sixteen bytes per THR-empty, as a FIFO driver writes them.
    while (!(platform::PortIn(Base + Lsr) & LsrThrEmpty)) {
    }
    for (int i = 0; i < 16; ++i) platform::PortOut(Base + Thr, static_cast<uint8_t>(i));
  }
  benchmark::DoNotOptimize(line.sum_);
  state.SetBytesProcessed(state.iterations() * 16);
  platform::RemoveUarts();
}
BENCHMARK(BM_UartSendUnpaced);

void BM_UartReceiveUnpaced(benchmark::State& state) {
  EndlessLine line;
  StartWith(line);
  uint64_t sum = 0;
  for (auto _ : state) {
    // A receive loop: read while LSR says data is ready.
    for (int i = 0; i < 16 && (platform::PortIn(Base + Lsr) & LsrDataReady); ++i) sum += platform::PortIn(Base + Rbr);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * 16);
  platform::RemoveUarts();
}
BENCHMARK(BM_UartReceiveUnpaced);

// One register read that changes nothing: the cost of an access alone.
void BM_UartScratchRead(benchmark::State& state) {
  EndlessLine line;
  StartWith(line);
  uint64_t sum = 0;
  for (auto _ : state) sum += platform::PortIn(Base + Scr);
  benchmark::DoNotOptimize(sum);
  platform::RemoveUarts();
}
BENCHMARK(BM_UartScratchRead);

}  // namespace

BENCHMARK_MAIN();
