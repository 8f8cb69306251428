#include "screen/screen_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ports.h"
#include "platform/sim/sim_machine.h"
#include "platform/video.h"

namespace {

using platform::AdapterModel;

constexpr uint8_t Mda = 0, Cga = 1, Ega = 2, Mcga = 3, Vga = 4;

void StartMachine(AdapterModel adapter) {
  platform::sim::SimOptions options;
  options.adapter = adapter;
  platform::sim::StartSimMachine(options);
}

struct AdapterCase {
  const char* name;
  AdapterModel adapter;
  int mode;            // -1: as the adapter comes up
  int egaDisplayKind;  // -1: as the adapter comes up
  uint8_t kind;
  uint16_t segment;
  bool retrace;
};

const AdapterCase AdapterCases[] = {
    {"mda", AdapterModel::Mda, -1, -1, Mda, 0xB000, false},
    {"cga", AdapterModel::Cga, -1, -1, Cga, 0xB800, true},
    {"ega colour", AdapterModel::Ega, -1, -1, Ega, 0xB800, false},
    {"ega mono", AdapterModel::EgaMono, -1, -1, Ega, 0xB000, false},
    {"mcga", AdapterModel::Mcga, -1, -1, Mcga, 0xB800, false},
    {"vga", AdapterModel::Vga, -1, -1, Vga, 0xB800, false},
    // An EGA wired for the other kind of display does not count as the EGA.
    {"ega mono setup, colour mode", AdapterModel::Ega, 3, 1, Cga, 0xB800, true},
    {"ega colour setup, mode 7", AdapterModel::EgaMono, 7, 0, Mda, 0xB000, false},
    // The segment follows the mode whatever adapter answered.
    {"vga in mode 7", AdapterModel::Vga, 7, -1, Vga, 0xB000, false},
    {"mcga in mode 7", AdapterModel::Mcga, 7, -1, Mcga, 0xB000, false},
    {"cga in mode 7", AdapterModel::Cga, 7, -1, Mda, 0xB000, false},
};

TEST(ScreenInitTest, ClassifiesEveryAdapter) {
  for (const AdapterCase& c : AdapterCases) {
    SCOPED_TRACE(c.name);
    StartMachine(c.adapter);
    if (c.mode >= 0) platform::Video().mode = static_cast<uint8_t>(c.mode);
    if (c.egaDisplayKind >= 0) platform::Video().egaDisplayKind = static_cast<uint8_t>(c.egaDisplayKind);
    ScreenInit();
    EXPECT_EQ(AdapterKind, c.kind);
    EXPECT_EQ(VideoSegment, c.segment);
    EXPECT_EQ(RetraceWait, c.retrace);
    EXPECT_EQ(DetectedVideoMode, platform::Video().mode);
  }
}

TEST(ScreenInitTest, AdapterComesFromTheEnvironment) {
  struct Case {
    const char* setting;
    uint8_t kind;
    uint16_t segment;
  };
  const Case cases[] = {{"mda", Mda, 0xB000},  {"cga", Cga, 0xB800},  {"ega", Ega, 0xB800},
                        {"ega-mono", Ega, 0xB000}, {"mcga", Mcga, 0xB800}, {"vga", Vga, 0xB800}};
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

// What each emulated adapter answers to the three probes, register by register.
TEST(VideoBiosProbeTest, AnswersAsTheAdapterWould) {
  struct Case {
    AdapterModel adapter;
    bool vga, mcga, ega;
  };
  const Case cases[] = {
      {AdapterModel::Mda, false, false, false},  {AdapterModel::Cga, false, false, false},
      {AdapterModel::Ega, false, false, true},   {AdapterModel::EgaMono, false, false, true},
      {AdapterModel::Mcga, false, true, false},  {AdapterModel::Vga, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter));
    StartMachine(c.adapter);

    platform::VideoRegisters vga;
    vga.ah = 0x1C;
    vga.SetCx(0xFFFF);
    platform::VideoBios(vga);
    EXPECT_EQ(vga.al == 0x1C, c.vga);

    platform::VideoRegisters mcga;
    mcga.ah = 0x12;
    mcga.bl = 0x32;
    platform::VideoBios(mcga);
    EXPECT_EQ(mcga.al == 0x12, c.mcga);

    platform::VideoRegisters ega;
    ega.ah = 0x12;
    ega.bl = 0x10;
    ega.bh = 0xFF;
    ega.SetCx(0xFFFF);
    platform::VideoBios(ega);
    if (c.ega) {
      EXPECT_NE(ega.Cx(), 0xFFFF);
      EXPECT_EQ(ega.bh, platform::Video().mode == 7 ? 1 : 0);
    } else {
      EXPECT_EQ(ega.Cx(), 0xFFFF);
      EXPECT_EQ(ega.bh, 0xFF);
    }
  }
}

uint8_t Cell(uint16_t segment, int row, int column, int part) {
  return platform::VideoMemory(segment)[(row - 1) * 160 + (column - 1) * 2 + part];
}

TEST(ScreenWriteTest, RunsOnIntoTheNextRow) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  ScreenWrite("abc", 1, 79, 0x1E);
  EXPECT_EQ(Cell(0xB800, 1, 79, 0), 'a');
  EXPECT_EQ(Cell(0xB800, 1, 80, 0), 'b');
  EXPECT_EQ(Cell(0xB800, 2, 1, 0), 'c');
  EXPECT_EQ(Cell(0xB800, 1, 79, 1), 0x1E);
  EXPECT_EQ(Cell(0xB800, 2, 1, 1), 0x1E);
  EXPECT_EQ(Cell(0xB800, 2, 2, 0), ' ');
  EXPECT_EQ(Cell(0xB800, 1, 78, 0), ' ');
}

TEST(ScreenWriteTest, EmptyTextChangesNothing) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  std::vector<uint8_t> before(platform::VideoMemory(0xB800), platform::VideoMemory(0xB800) + 0x8000);
  ScreenWrite("", 5, 5, 0x4F);
  EXPECT_EQ(std::memcmp(before.data(), platform::VideoMemory(0xB800), before.size()), 0);
}

TEST(ScreenWriteTest, ModeSevenWritesGoToTheMonochromeMemory) {
  StartMachine(AdapterModel::Mda);
  ScreenInit();
  ScreenWrite("M", 3, 4, 0x70);
  EXPECT_EQ(Cell(0xB000, 3, 4, 0), 'M');
  EXPECT_EQ(Cell(0xB000, 3, 4, 1), 0x70);
  EXPECT_EQ(Cell(0xB800, 3, 4, 0), ' ');
  EXPECT_EQ(platform::sim::ScreenCharacter(3, 4), 'M');
}

TEST(ScreenWriteTest, CellsPastTextMemoryAreDropped) {
  StartMachine(AdapterModel::Vga);
  ScreenInit();
  // Row 205 begins 32640 bytes in: the last 64 cells of text memory.
  ShortString text(std::string(100, 'z'));
  ScreenWrite(text, 205, 1, 0x07);
  EXPECT_EQ(platform::VideoMemory(0xB800)[0x8000 - 2], 'z');
  // Row 0 lies before text memory: only the cells from row 1 on are stored.
  ScreenWrite("0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789", 0, 1, 0x07);
  EXPECT_EQ(Cell(0xB800, 1, 1, 0), '8');
  EXPECT_EQ(Cell(0xB800, 1, 2, 0), '9');
}

// A status port that plays a script and notes, at each read, whether the
// store has happened yet.
class ScriptedStatus : public platform::PortDevice {
 public:
  explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
  uint8_t In(uint16_t) override {
    storedBeforeRead.push_back(Cell(0xB800, 1, 1, 0) == '*');
    uint8_t value = reads_ < script_.size() ? script_[reads_] : platform::CrtDisplayInactive;
    ++reads_;
    return value;
  }
  void Out(uint16_t, uint8_t) override {}
  size_t Reads() const { return reads_; }
  std::vector<bool> storedBeforeRead;

 private:
  std::vector<uint8_t> script_;
  size_t reads_ = 0;
};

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
    platform::MapPorts(platform::CrtStatusPort, 1, &status);
    ScreenWrite("*", 1, 1, 0x07);
    platform::UnmapPorts(platform::CrtStatusPort, 1);
    EXPECT_EQ(status.Reads(), c.readsBeforeStore);
    for (bool stored : status.storedBeforeRead) EXPECT_FALSE(stored);
    EXPECT_EQ(Cell(0xB800, 1, 1, 0), '*');
  }
}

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

TEST(ScreenWriteTest, EmulatedCgaStatusPortLetsTheWaitEnd) {
  StartMachine(AdapterModel::Cga);
  ScreenInit();
  bool sawActive = false, sawInactive = false, sawVertical = false;
  for (int i = 0; i < 128; ++i) {
    uint8_t status = platform::PortIn(platform::CrtStatusPort);
    if (status & platform::CrtDisplayInactive)
      sawInactive = true;
    else
      sawActive = true;
    if (status & platform::CrtVerticalRetrace) sawVertical = true;
  }
  EXPECT_TRUE(sawActive);
  EXPECT_TRUE(sawInactive);
  EXPECT_TRUE(sawVertical);
  ShortString full(std::string(255, '#'));
  ScreenWrite(full, 1, 1, 0x0A);
  EXPECT_EQ(Cell(0xB800, 4, 15, 0), '#');  // the 255th cell
  EXPECT_EQ(Cell(0xB800, 4, 15, 1), 0x0A);
}

}  // namespace
