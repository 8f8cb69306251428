// The serial layer's cost per byte: bytes queued by the door and sent by the
// interrupt handler through a UART model, and bytes received by the handler
// and taken by the door, on an unpaced line that takes and gives as fast as
// the layer goes. Each line prints the time a byte and MB/s (goal: at least 20 MB/s,
// 50 ns a byte), so that the emulated path never limits a real caller.
//
// Beside them, in the same run, a bare loop moves the same bytes through a
// plain ring with no UART, handler or platform call: the host's own speed
// then. A virtual server's processor is lent to its neighbours now and then,
// and every figure of a run falls with the bare loop's; read a run's figures
// against its bare loop, not against another run's. Each benchmark runs five
// times, the runs of all of them shuffled together, so that one slow spell
// of the host does not fall on one benchmark alone; the medians are the
// figures (the usual Google Benchmark options override both).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/heap.h"
#include "platform/pc/bios.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_line.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/sim_machine.h"
#include "platform/waiting.h"
#include "serial/port_core.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"
#include "serial/uart_interrupts.h"

namespace {

// Takes every byte at once and gives `pending` bytes when asked.
class FastLine : public platform::UartLine {
 public:
  uint64_t pending = 0;
  uint64_t taken = 0;
  uint8_t next = 0;

  bool Receive(platform::LineByte& byte) override {
    if (pending == 0) return false;
    --pending;
    byte.value = next++;
    byte.errors = 0;
    return true;
  }
  bool Transmit(uint8_t) override {
    ++taken;
    return true;
  }
  platform::LineInputs Inputs() override { return {true, true, false, true}; }
  void Control(const platform::LineControl&) override {}
  void Format(const platform::LineFormat&) override {}
  bool Paced() const override { return false; }
};

FastLine Line;
ComPort* Port = nullptr;

void OpenBenchPort(platform::UartChip chip) {
  platform::sim::StartSimMachine({});
  platform::RemoveUarts();
  platform::CpuReset();
  platform::ConfigureBios(platform::BiosModel::At);
  platform::HeapReset(platform::DefaultHeapBytes);
  std::copy(std::begin(DefaultPortAddresses), std::end(DefaultPortAddresses), PortAddressTable);
  PortCoreStartup();
  UartStartup();
  TimerStartup();
  Line = FastLine{};
  platform::UartWiring wiring;
  wiring.base = 0x3F8;
  wiring.irq = 4;
  wiring.chip = chip;
  wiring.line = &Line;
  platform::InstallUart(wiring);
  OpenPort(Port, 0, 1000, 1000);
  if (AsyncStatus != StatusOk) Port = nullptr;
}

void CloseBenchPort() {
  if (Port != nullptr) ClosePort(Port);
  platform::RemoveUarts();
}

void Report(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  // Seconds a byte, printed with its prefix (n, u).
  state.counters["time/byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The door's output path: QueueByte for every byte, waiting for room as
// SendRemote does, while the handler sends one byte per THR-empty interrupt.
void BM_Send(benchmark::State& state, platform::UartChip chip) {
  OpenBenchPort(chip);
  if (Port == nullptr) {
    state.SkipWithError("no port");
    return;
  }
  constexpr int Chunk = 4096;
  for (auto _ : state) {
    for (int i = 0; i < Chunk; ++i) {
      while (!OutputRoom(Port)) platform::DeliverInterrupts();
      QueueByte(Port, static_cast<uint8_t>(i));
    }
    while (Port->outputCount != 0) platform::PortIn(0x80);
  }
  Report(state, static_cast<uint64_t>(state.iterations()) * Chunk);
  if (Line.taken < static_cast<uint64_t>(state.iterations()) * Chunk) state.SkipWithError("bytes lost");
  CloseBenchPort();
}

// The door's input path: the handler fills the input ring, the door takes
// each byte after asking whether one waits.
void BM_Receive(benchmark::State& state, platform::UartChip chip) {
  OpenBenchPort(chip);
  if (Port == nullptr) {
    state.SkipWithError("no port");
    return;
  }
  constexpr int Chunk = 4096;
  uint64_t received = 0;
  for (auto _ : state) {
    Line.pending = Chunk;
    platform::ReportLineNews();
    int got = 0;
    while (got < Chunk) {
      if (InputWaiting(Port)) {
        uint8_t byte = 0;
        TakeByte(Port, byte);
        benchmark::DoNotOptimize(byte);
        ++got;
      } else {
        platform::PortIn(0x80);  // a platform call: the machine moves
      }
    }
    received += static_cast<uint64_t>(got);
  }
  Report(state, received);
  CloseBenchPort();
}

// The same bytes through a ring of the input ring's size, put and taken one
// by one as the handler and TakeByte do, and nothing else.
void BM_BareLoop(benchmark::State& state) {
  constexpr int Chunk = 4096;
  constexpr unsigned RingSize = 1000;
  uint8_t ring[RingSize] = {};
  unsigned head = 0, tail = 0;
  uint8_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < Chunk; ++i) {
      ring[head] = next++;
      if (++head == RingSize) head = 0;
      benchmark::ClobberMemory();
      uint8_t byte = ring[tail];
      if (++tail == RingSize) tail = 0;
      benchmark::DoNotOptimize(byte);
    }
  }
  Report(state, static_cast<uint64_t>(state.iterations()) * Chunk);
}

BENCHMARK(BM_BareLoop);
BENCHMARK_CAPTURE(BM_Send, 16550A, platform::UartChip::Uart16550A);
BENCHMARK_CAPTURE(BM_Send, 16450, platform::UartChip::Uart16450);
BENCHMARK_CAPTURE(BM_Receive, 16550A, platform::UartChip::Uart16550A);
BENCHMARK_CAPTURE(BM_Receive, 16450, platform::UartChip::Uart16450);

}  // namespace

int main(int argc, char** argv) {
  // The defaults go first, so that the same options given on the command
  // line, read after them, win.
  std::vector<char*> args{argv[0]};
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions);
  args.push_back(interleaving);
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
