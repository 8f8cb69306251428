/*
 * Starts a simulated PC with a chosen display adapter, runs ScreenInit on it, and checks the
 * settings it leaves in the globals and the bytes ScreenWrite then stores. The order is fixed:
 * machine first, then any change of video mode, then ScreenInit, because that call reads the mode
 * and picks the segment and the retrace wait that later writes use. Those globals outlast a test,
 * so each test goes through the sequence again. The retrace tests put a scripted device on the CRT
 * status port, which counts the reads and looks at video memory during each one.
 */
#include "screen/screen_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pc/ports.h"
#include "platform/pc/video.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::AdapterModel;

// Must be followed by ScreenInit: the writer's globals still describe the machine of the previous
// test until then.
void StartMachine(AdapterModel adapter) {
  platform::sim::SimOptions options;
  options.adapter = adapter;
  platform::sim::StartSimMachine(options);
}

// The first fields set the machine up; kind, segment and retrace are what ScreenInit must make of
// it.
struct AdapterCase {
  const char* name;
  AdapterModel adapter;
  int mode;            // -1: as the adapter comes up
  int egaDisplayKind;  // -1: as the adapter comes up
  uint8_t kind;
  uint16_t segment;
  bool retrace;
};

// A mismatched EGA falls through to the last line of DetectAdapter, which goes by the mode alone:
// mode 3 gives AdapterCga and with it the retrace wait, mode 7 gives AdapterMda without one.
const AdapterCase AdapterCases[] = {
    {"mda", AdapterModel::Mda, -1, -1, AdapterMda, MonoTextSegment, false},
    {"cga", AdapterModel::Cga, -1, -1, AdapterCga, ColourTextSegment, true},
    {"ega colour", AdapterModel::Ega, -1, -1, AdapterEga, ColourTextSegment, false},
    {"ega mono", AdapterModel::EgaMono, -1, -1, AdapterEga, MonoTextSegment, false},
    {"mcga", AdapterModel::Mcga, -1, -1, AdapterMcga, ColourTextSegment, false},
    {"vga", AdapterModel::Vga, -1, -1, AdapterVga, ColourTextSegment, false},
    // An EGA wired for the other kind of display does not count as the EGA.
    {"ega mono setup, colour mode", AdapterModel::Ega, 3, 1, AdapterCga, ColourTextSegment, true},
    {"ega colour setup, mode 7", AdapterModel::EgaMono, 7, 0, AdapterMda, MonoTextSegment, false},
    // The segment follows the mode whatever adapter answered.
    {"vga in mode 7", AdapterModel::Vga, 7, -1, AdapterVga, MonoTextSegment, false},
    {"mcga in mode 7", AdapterModel::Mcga, 7, -1, AdapterMcga, MonoTextSegment, false},
    {"cga in mode 7", AdapterModel::Cga, 7, -1, AdapterMda, MonoTextSegment, false},
};

TEST(ScreenInitTest, ClassifiesEveryAdapter) {
  for (const AdapterCase& c : AdapterCases) {
    SCOPED_TRACE(c.name);
    StartMachine(c.adapter);
    // Changed after the start but before ScreenInit, which takes both the segment and the adapter
    // check from the mode it reads.
    if (c.mode >= 0) platform::Video().mode = static_cast<uint8_t>(c.mode);
    if (c.egaDisplayKind >= 0) platform::Video().egaDisplayKind = static_cast<uint8_t>(c.egaDisplayKind);
    ScreenInit();
    EXPECT_EQ(AdapterKind, c.kind);
    EXPECT_EQ(VideoSegment, c.segment);
    EXPECT_EQ(RetraceWait, c.retrace);
    EXPECT_EQ(DetectedVideoMode, platform::Video().mode);
  }
}

// The adapter field of the options keeps its default here, so a setting that was ignored would
// give the same kind for each row and fail.
TEST(ScreenInitTest, AdapterComesFromTheEnvironment) {
  struct Case {
    const char* setting;
    uint8_t kind;
    uint16_t segment;
  };
  const Case cases[] = {
      {"mda", AdapterMda, MonoTextSegment},     {"cga", AdapterCga, ColourTextSegment},
      {"ega", AdapterEga, ColourTextSegment},   {"ega-mono", AdapterEga, MonoTextSegment},
      {"mcga", AdapterMcga, ColourTextSegment}, {"vga", AdapterVga, ColourTextSegment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::sim::SimOptions options;
    options.environment["CHIMEWELL_ADAPTER"] = c.setting;
    platform::sim::StartSimMachine(options);
    ScreenInit();
    EXPECT_EQ(AdapterKind, c.kind);
    EXPECT_EQ(VideoSegment, c.segment);
  }
}

// Rows and columns count from 1, and part is 0 for the character, 1 for the attribute: row 2,
// column 1 begins at byte 160. The segment is an argument so that a test can also look at memory a
// write must leave alone.
uint8_t Cell(uint16_t segment, int row, int column, int part) {
  return platform::VideoMemory(segment)[(row - 1) * BytesPerRow + (column - 1) * 2 + part];
}

// Column 79 of row 1 is byte 156, so the three cells start at 156, 158 and 160, and 160 is already
// row 2. The writer needs no wrapping step, as the rows are contiguous.
TEST(ScreenWriteTest, RunsOnIntoTheNextRow) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  ScreenWrite("abc", 1, 79, 0x1E);
  EXPECT_EQ(Cell(ColourTextSegment, 1, 79, 0), 'a');
  EXPECT_EQ(Cell(ColourTextSegment, 1, 80, 0), 'b');
  EXPECT_EQ(Cell(ColourTextSegment, 2, 1, 0), 'c');
  EXPECT_EQ(Cell(ColourTextSegment, 1, 79, 1), 0x1E);
  EXPECT_EQ(Cell(ColourTextSegment, 2, 1, 1), 0x1E);
  // The cells on both sides keep their blanks: exactly three were stored.
  EXPECT_EQ(Cell(ColourTextSegment, 2, 2, 0), ' ');
  EXPECT_EQ(Cell(ColourTextSegment, 1, 78, 0), ' ');
}

TEST(ScreenWriteTest, EmptyTextChangesNothing) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  // A copy of the whole text memory, so that a stray store anywhere in it shows, not just one near
  // row 5.
  std::vector<uint8_t> before(platform::VideoMemory(ColourTextSegment),
                              platform::VideoMemory(ColourTextSegment) + TextMemoryBytes);
  ScreenWrite("", 5, 5, 0x4F);
  EXPECT_EQ(std::memcmp(before.data(), platform::VideoMemory(ColourTextSegment), before.size()), 0);
}

TEST(ScreenWriteTest, ModeSevenWritesGoToTheMonochromeMemory) {
  StartMachine(AdapterModel::Mda);
  ScreenInit();
  ScreenWrite("M", 3, 4, 0x70);
  EXPECT_EQ(Cell(MonoTextSegment, 3, 4, 0), 'M');
  EXPECT_EQ(Cell(MonoTextSegment, 3, 4, 1), 0x70);
  // The same cell of the colour memory stays blank, so the write went to one segment only.
  EXPECT_EQ(Cell(ColourTextSegment, 3, 4, 0), ' ');
  EXPECT_EQ(platform::sim::ScreenCharacter(3, 4), 'M');
}

TEST(ScreenWriteTest, CellsPastTextMemoryAreDropped) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  // Row 205 begins 32640 bytes in: the last 64 cells of text memory.
  ShortString text(std::string(100, 'z'));
  // The end of the run is cut to (32768 - 32640) / 2 = 64 cells; the other 36 characters are
  // dropped.
  ScreenWrite(text, 205, 1, 0x07);
  EXPECT_EQ(platform::VideoMemory(ColourTextSegment)[TextMemoryBytes - 2], 'z');
  // Row 0 lies before text memory: only the cells from row 1 on are stored.
  ScreenWrite("0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789", 0, 1, 0x07);
  // Row 0 gives offset -160 and so a first index of 80. Of the 82 characters only those at 80 and
  // 81 are stored, '8' and '9'.
  EXPECT_EQ(Cell(ColourTextSegment, 1, 1, 0), '8');
  EXPECT_EQ(Cell(ColourTextSegment, 1, 2, 0), '9');
}

// A status port that plays a script and notes, at each read, whether the
// store has happened yet.
class ScriptedStatus : public platform::ServedPortDevice<ScriptedStatus> {
 public:
  explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
  // Past its end the script answers display inactive. That ends the second loop of WaitForRetrace
  // but keeps the first one polling, so a script for a CGA must itself hold the value that ends
  // the first loop.
  uint8_t Read(uint16_t) {
    // Looks for a '*' in the top left cell, so it means something only for a test that writes just
    // that there.
    storedBeforeRead.push_back(Cell(ColourTextSegment, 1, 1, 0) == '*');
    uint8_t value = reads_ < script_.size() ? script_[reads_] : platform::CrtDisplayInactive;
    ++reads_;
    return value;
  }
  void Write(uint16_t, uint8_t) {}
  size_t Reads() const { return reads_; }
  std::vector<bool> storedBeforeRead;

 private:
  std::vector<uint8_t> script_;
  size_t reads_ = 0;
};

// Vertical retrace ends the wait at once. Otherwise the first loop runs until the display is
// active and the second until it is inactive again: for 0x01, 0x00, 0x00, 0x01 the first takes two
// reads and the second two, four in all.
TEST(ScreenWriteTest, CgaStoresWaitForARetrace) {
  struct Case {
    const char* name;
    std::vector<uint8_t> script;
    size_t readsBeforeStore;
  };
  const Case cases[] = {
      {"vertical retrace at once", {0x08}, 1},
      {"vertical retrace after display inactive", {0x01, 0x01, 0x08}, 3},
      {"display active, then a horizontal retrace", {0x00, 0x00, 0x00, 0x01}, 4},
      {"inactive, active, then a retrace", {0x01, 0x00, 0x00, 0x01}, 4},
      // Once waiting for the retrace to begin only bit 0 counts.
      {"vertical bit while waiting for bit 0", {0x00, 0x08, 0x01}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartMachine(AdapterModel::Cga);
    ScreenInit();
    ASSERT_TRUE(RetraceWait);
    ScriptedStatus status(c.script);
    // Mapped after ScreenInit so that the count covers the write alone, and unmapped before status
    // goes out of scope, as the port map holds its address.
    platform::MapPorts(platform::CrtStatusPort, 1, &status);
    ScreenWrite("*", 1, 1, 0x07);
    platform::UnmapPorts(platform::CrtStatusPort, 1);
    EXPECT_EQ(status.Reads(), c.readsBeforeStore);
    for (bool stored : status.storedBeforeRead) EXPECT_FALSE(stored);
    EXPECT_EQ(Cell(ColourTextSegment, 1, 1, 0), '*');
  }
}

// Three characters would cost at least three reads if RetraceWait were set, so a count of 0 shows
// that the plain loop ran.
TEST(ScreenWriteTest, OnlyTheCgaReadsTheStatusPort) {
  for (AdapterModel adapter : {AdapterModel::Mda, AdapterModel::Ega, AdapterModel::EgaMono, AdapterModel::Mcga,
                               AdapterModel::Vga}) {
    SCOPED_TRACE(static_cast<int>(adapter));
    StartMachine(adapter);
    ScreenInit();
    ScriptedStatus status({});
    platform::MapPorts(platform::CrtStatusPort, 1, &status);
    ScreenWrite("abc", 1, 1, 0x07);
    platform::UnmapPorts(platform::CrtStatusPort, 1);
    EXPECT_EQ(status.Reads(), 0u);
  }
}

// On the emulated adapter's own status port every store's wait ends.
TEST(ScreenWriteTest, CgaWritesEndOnTheEmulatedStatusPort) {
  StartMachine(AdapterModel::Cga);
  ScreenInit();
  ASSERT_TRUE(RetraceWait);
  ShortString full(std::string(255, '#'));
  ScreenWrite(full, 1, 1, 0x0A);
  // Three full rows of 80 and 15 cells more make 255.
  EXPECT_EQ(Cell(ColourTextSegment, 4, 15, 0), '#');  // the 255th cell
  EXPECT_EQ(Cell(ColourTextSegment, 4, 15, 1), 0x0A);
}

}  // namespace
