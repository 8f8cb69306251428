// Drawing the PC's text screen on the sysop's terminal: the bytes sent for a
// one-cell change and for a change of every cell, and the time a draw takes,
// for the terminal types a sysop is likely to have.
//
// Counters: bytes_per_draw is the mean of what one Render sends, max_bytes the
// most any single Render of the run sent. A one-cell change should cost under
// 32 bytes, the cursor put back where the PC has it included.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/host/terminal_screen.h"

namespace {

using platform::host::LoadTerminalCapsFor;
using platform::host::ScreenImage;
using platform::host::TerminalCaps;
using platform::host::TerminalScreen;

constexpr int Rows = 25, Columns = 80;

// 80x25 text memory and the cursor, as the door leaves them.
struct TextMemory {
  std::vector<uint8_t> cells = std::vector<uint8_t>(Rows * Columns * 2, 0);
  ScreenImage image;

  TextMemory() {
    image.cells = cells.data();
    image.rows = Rows;
    Fill(' ', 0x07);
  }
  void Put(int row, int column, uint8_t character, uint8_t attribute) {
    size_t at = (static_cast<size_t>(row) * Columns + static_cast<size_t>(column)) * 2;
    cells[at] = character;
    cells[at + 1] = attribute;
  }
  void Fill(uint8_t character, uint8_t attribute) {
    for (int r = 0; r < Rows; ++r)
      for (int c = 0; c < Columns; ++c) Put(r, c, character, attribute);
  }
  void Text(int row, int column, const std::string& text, uint8_t attribute) {
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < Columns; ++i)
      Put(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), attribute);
  }
  void Cursor(int row, int column) {
    image.cursorRow = row;
    image.cursorColumn = column;
  }
};

// A screen like the door's at the reason prompt: the two-row status panel in
// white on blue, a coloured logo, the prompt with the cursor after it.
void SessionScreen(TextMemory& m) {
  m.Fill(' ', 0x07);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < Columns; ++c) m.Put(r, c, ' ', 0x1F);
  m.Text(0, 0, "Sysop Tester        Sec: 100  Left: 60  Flags:[Acsfq]  U/D: 3/12   412kb", 0x1F);
  m.Text(1, 0, "Chimewell, Demo City           abc", 0x1F);
  m.Text(3, 2, "__/\\__  Chimewell", 0x03);
  m.Text(3, 10, "Chimewell", 0x05);
  m.Text(4, 2, "\\    /  Sysop Pager Door", 0x0B);
  m.Text(6, 0, "Reason: ", 0x0E);
  m.Cursor(6, 8);
}

struct Meter {
  TerminalScreen screen;
  std::string out;
  size_t total = 0, most = 0;
  uint64_t draws = 0;

  explicit Meter(const TerminalCaps& caps) : screen(caps) {}
  void Start(const ScreenImage& image) {
    screen.Clear(out);
    screen.Render(image, out);
    out.clear();
  }
  void Draw(const ScreenImage& image) {
    out.clear();
    screen.Render(image, out);
    total += out.size();
    most = std::max(most, out.size());
    ++draws;
    benchmark::DoNotOptimize(out.data());
  }
  void Report(benchmark::State& state) const {
    state.counters["bytes_per_draw"] =
        benchmark::Counter(draws ? static_cast<double>(total) / static_cast<double>(draws) : 0.0);
    state.counters["max_bytes"] = benchmark::Counter(static_cast<double>(most));
  }
};

bool Prepare(benchmark::State& state, const char* term, TerminalCaps& caps) {
  if (LoadTerminalCapsFor(term, caps)) return true;
  std::string message = std::string("no terminfo entry for ") + term;
  state.SkipWithError(message.c_str());
  for (auto _ : state) {
  }
  return false;
}

// A digit of the status panel's time left changes: same attributes as its
// neighbours, the cursor elsewhere.
void BM_OneCell_StatusDigit(benchmark::State& state, const char* term) {
  TerminalCaps caps;
  if (!Prepare(state, term, caps)) return;
  TextMemory m;
  SessionScreen(m);
  Meter meter(caps);
  meter.Start(m.image);
  uint8_t digit = '0';
  for (auto _ : state) {
    digit = digit == '9' ? '0' : static_cast<uint8_t>(digit + 1);
    m.Put(0, 37, digit, 0x1F);
    meter.Draw(m.image);
  }
  meter.Report(state);
}

// The sysop types at the prompt: the character appears at the cursor and the
// cursor moves on; then it is rubbed out and the cursor moves back.
void BM_OneCell_Echo(benchmark::State& state, const char* term) {
  TerminalCaps caps;
  if (!Prepare(state, term, caps)) return;
  TextMemory m;
  SessionScreen(m);
  Meter meter(caps);
  meter.Start(m.image);
  bool typed = false;
  for (auto _ : state) {
    typed = !typed;
    m.Put(6, 8, typed ? 'h' : ' ', 0x07);
    m.Cursor(6, typed ? 9 : 8);
    meter.Draw(m.image);
  }
  meter.Report(state);
}

// Any cell anywhere takes any character and attribute, blinking and bright
// ones included, the cursor staying in the middle of the screen: the worst a
// single cell can cost.
void BM_OneCell_AnyCell(benchmark::State& state, const char* term) {
  TerminalCaps caps;
  if (!Prepare(state, term, caps)) return;
  TextMemory m;
  SessionScreen(m);
  m.Cursor(12, 40);
  Meter meter(caps);
  meter.Start(m.image);
  std::mt19937 random(11);
  for (auto _ : state) {
    int cell = static_cast<int>(random() % (Rows * Columns - 1));  // the corner cell is never drawn on some terminals
    m.Put(cell / Columns, cell % Columns, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
    meter.Draw(m.image);
  }
  meter.Report(state);
}

// Every cell changes: screens of text in a few colours, and screens of
// characters and attributes at random (the worst case) in turn with the
// door's session screen.
enum class Content { Text, Random };

void BM_FullScreen(benchmark::State& state, const char* term, Content content) {
  TerminalCaps caps;
  if (!Prepare(state, term, caps)) return;
  TextMemory first, second;
  std::mt19937 random(5);
  if (content == Content::Text) {
    const std::string words = "the quick brown fox jumps over the lazy dog, ";
    for (int r = 0; r < Rows; ++r) {
      for (int c = 0; c < Columns; ++c) {
        uint8_t attribute = r < 2 ? 0x1F : static_cast<uint8_t>(0x07 + (r % 3 == 0 ? 7 : 0));
        first.Put(r, c, static_cast<uint8_t>(words[static_cast<size_t>(r * 7 + c) % words.size()]), attribute);
        second.Put(r, c, static_cast<uint8_t>(words[static_cast<size_t>(r * 3 + c + 1) % words.size()] & 0xDF),
                   static_cast<uint8_t>(attribute ^ 0x01));
      }
    }
  } else {
    for (int r = 0; r < Rows; ++r)
      for (int c = 0; c < Columns; ++c) {
        first.Put(r, c, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
        second.Put(r, c, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
      }
  }
  first.Cursor(6, 8);
  second.Cursor(12, 40);
  // No cell may stay as it was, or the draw would not be a full one.
  for (size_t i = 0; i < first.cells.size(); i += 2)
    if (first.cells[i] == second.cells[i] && first.cells[i + 1] == second.cells[i + 1])
      second.cells[i] = static_cast<uint8_t>(second.cells[i] ^ 0x01);
  Meter meter(caps);
  meter.Start(first.image);
  bool onFirst = true;
  for (auto _ : state) {
    onFirst = !onFirst;
    meter.Draw(onFirst ? first.image : second.image);
  }
  meter.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(meter.total));
}

void BM_FullScreen_Text(benchmark::State& state, const char* term) { BM_FullScreen(state, term, Content::Text); }
void BM_FullScreen_Random(benchmark::State& state, const char* term) { BM_FullScreen(state, term, Content::Random); }

// Nothing changed: what the idle door's draws cost.
void BM_NoChange(benchmark::State& state, const char* term) {
  TerminalCaps caps;
  if (!Prepare(state, term, caps)) return;
  TextMemory m;
  SessionScreen(m);
  Meter meter(caps);
  meter.Start(m.image);
  for (auto _ : state) meter.Draw(m.image);
  meter.Report(state);
}

#define TERMINAL_BENCH(fn)                               \
  BENCHMARK_CAPTURE(fn, xterm_256color, "xterm-256color"); \
  BENCHMARK_CAPTURE(fn, tmux_256color, "tmux-256color");   \
  BENCHMARK_CAPTURE(fn, xterm, "xterm");                   \
  BENCHMARK_CAPTURE(fn, linux_console, "linux")

TERMINAL_BENCH(BM_OneCell_StatusDigit);
TERMINAL_BENCH(BM_OneCell_Echo);
TERMINAL_BENCH(BM_OneCell_AnyCell);
TERMINAL_BENCH(BM_FullScreen_Text);
TERMINAL_BENCH(BM_FullScreen_Random);
TERMINAL_BENCH(BM_NoChange);

}  // namespace

BENCHMARK_MAIN();
