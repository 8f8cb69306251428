// Coded output into video memory: how many characters of the door's @ texts
// a second reach the local screen (and the caller's byte stream).

#include <benchmark/benchmark.h>

#include <string>

#include "door/door_startup.h"
#include "door/host_records.h"
#include "door/output.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/pc/video.h"
#include "platform/sim/sim_machine.h"
#include "screen/screen_writer.h"

namespace {

enum class Capture { Off, On };
enum class Ending { None, LineEnd };

// A local ANSI session on a fresh simulated machine, as the door stands
// after its start-up.
void StartLocalSession(platform::AdapterModel adapter, Capture capture) {
  platform::sim::SimOptions options;
  options.adapter = adapter;
  platform::sim::StartSimMachine(options);
  ScreenInit();
  DoorInfo = DoorInfoRecord{};
  HostConfig = HostConfigRecord{};
  DoorInfo.SetFlag(DoorInfoField::localSession, true);
  SessionPort = nullptr;
  GraphicsMode = "ANS";
  WindowBottom = 25;
  LocalCol = 1;
  LocalRow = 1;
  RemoteBackground = 0;
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  if (capture == Capture::On) {
    // Without a capture file the run measures output alone.
    if (platform::CreateTextFile(CaptureFile, "/dev/null") == platform::DosOk)
      DoorInfo.SetFlag(DoorInfoField::captureOn, true);
  }
}

void EndLocalSession() {
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  DoorInfo.SetFlag(DoorInfoField::captureOn, false);
}

// One screen row of text and its line end per call: the common case.
const ShortString PlainLine(std::string(78, 'p'));

// A coloured menu line: an @X code every few words, and a token.
const ShortString ColouredLine(
    "@X1FWelcome @X0Bto the @X0Esysop @X0Apager@X07, @NAME:A20@. @X0CPress @X0FF1@X07 to chat, "
    "@X09Q@X07 to quit.");

// A full text without a line end: it wraps at column 80 on its own.
const ShortString FullText(std::string(255, 'w'));

void RunCoded(benchmark::State& state, const ShortString& text, Ending ending, platform::AdapterModel adapter,
              Capture capture) {
  StartLocalSession(adapter, capture);
  for (auto _ : state) {
    if (ending == Ending::LineEnd)
      WriteCodedLine(text);
    else
      WriteCoded(text);
    benchmark::DoNotOptimize(platform::VideoMemory(VideoSegment)[0]);
  }
  int64_t perCall = text.Length() + (ending == Ending::LineEnd ? 2 : 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perCall);
  state.counters["coded_chars_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(perCall),
                         benchmark::Counter::kIsRate);
  EndLocalSession();
}

void BM_PlainLines(benchmark::State& state) { RunCoded(state, PlainLine, Ending::LineEnd, platform::AdapterModel::Vga, Capture::Off); }
void BM_ColouredLines(benchmark::State& state) {
  RunCoded(state, ColouredLine, Ending::LineEnd, platform::AdapterModel::Vga, Capture::Off);
}
void BM_FullTextWrapping(benchmark::State& state) {
  RunCoded(state, FullText, Ending::None, platform::AdapterModel::Vga, Capture::Off);
}
void BM_ColouredLinesWithCapture(benchmark::State& state) {
  RunCoded(state, ColouredLine, Ending::LineEnd, platform::AdapterModel::Vga, Capture::On);
}
// A CGA waits for a retrace before every store: the slow path, for comparison.
void BM_PlainLinesOnCga(benchmark::State& state) {
  RunCoded(state, PlainLine, Ending::LineEnd, platform::AdapterModel::Cga, Capture::Off);
}

// The screen writer alone: one row of cells per call.
void BM_ScreenWriteRow(benchmark::State& state) {
  StartLocalSession(platform::AdapterModel::Vga, Capture::Off);
  const ShortString row(std::string(80, 'r'));
  for (auto _ : state) {
    ScreenWrite(row, 5, 1, 0x1E);
    benchmark::DoNotOptimize(platform::VideoMemory(VideoSegment)[640]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * row.Length());
  EndLocalSession();
}

BENCHMARK(BM_PlainLines);
BENCHMARK(BM_ColouredLines);
BENCHMARK(BM_FullTextWrapping);
BENCHMARK(BM_ColouredLinesWithCapture);
BENCHMARK(BM_PlainLinesOnCga);
BENCHMARK(BM_ScreenWriteRow);

}  // namespace

BENCHMARK_MAIN();
