#include "platform/pc/video.h"

#include <gtest/gtest.h>

namespace {

using platform::AdapterModel;

// What the display shows of the cursor for each adapter and cursor shape.
TEST(VideoStateTest, CursorShownFollowsTheAdapterAndShape) {
  struct Case {
    const char* name;
    AdapterModel adapter;
    uint8_t start, end;
    bool shown;
  };
  const Case cases[] = {
      {"vga underline", AdapterModel::Vga, 6, 7, true},
      {"vga block", AdapterModel::Vga, 0, 7, true},
      {"vga hidden by bit 5", AdapterModel::Vga, 0x20 | 6, 7, false},
      // Start below end: a split cursor on a CGA or MDA, none on the EGA class.
      {"cga split", AdapterModel::Cga, 7, 2, true},
      {"mda split", AdapterModel::Mda, 12, 2, true},
      {"ega split", AdapterModel::Ega, 7, 2, false},
      {"ega mono split", AdapterModel::EgaMono, 12, 2, false},
      {"mcga split", AdapterModel::Mcga, 7, 2, false},
      {"vga split", AdapterModel::Vga, 7, 2, false},
      // Only the low five bits are scan lines.
      {"vga high bits of start ignored", AdapterModel::Vga, 0x40 | 6, 7, true},
      {"cga hidden", AdapterModel::Cga, 0x20, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VideoState v;
    v.adapter = c.adapter;
    v.cursorStart = c.start;
    v.cursorEnd = c.end;
    EXPECT_EQ(v.CursorShown(), c.shown);
  }
}

// What each emulated adapter answers to the probes a program tells adapters
// apart by, register by register: 1Ch (the VGA's state buffer size), 12h with
// BL 32h (MCGA and VGA video access), 12h with BL 10h (EGA information: BH
// the display kind, untouched by an adapter without the service), 0Fh.
TEST(VideoBiosProbeTest, AnswersAsTheAdapterWould) {
  constexpr uint8_t Untouched = 0xFF;
  struct Case {
    AdapterModel adapter;
    bool vga, mcga;
    uint8_t egaBh;  // Untouched: no EGA service
    uint8_t mode;
  };
  const Case cases[] = {
      {AdapterModel::Mda, false, false, Untouched, 7}, {AdapterModel::Cga, false, false, Untouched, 3},
      {AdapterModel::Ega, false, false, 0, 3},         {AdapterModel::EgaMono, false, false, 1, 7},
      {AdapterModel::Mcga, false, true, Untouched, 3}, {AdapterModel::Vga, true, true, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter));
    platform::ConfigureAdapter(c.adapter, 25);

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
    ega.bh = Untouched;
    ega.SetCx(0xFFFF);
    platform::VideoBios(ega);
    EXPECT_EQ(ega.bh, c.egaBh);
    if (c.egaBh == Untouched)
      EXPECT_EQ(ega.Cx(), 0xFFFF);
    else
      EXPECT_NE(ega.Cx(), 0xFFFF);

    platform::VideoRegisters mode;
    mode.ah = 0x0F;
    platform::VideoBios(mode);
    EXPECT_EQ(mode.al, c.mode);
    EXPECT_EQ(mode.ah, platform::ScreenColumns);
  }
}

TEST(VideoStateTest, ModeSevenIsTheMonochromeMemory) {
  platform::VideoState v;
  v.mode = 3;
  EXPECT_FALSE(v.Monochrome());
  EXPECT_EQ(v.Segment(), platform::ColourSegment);
  v.mode = 7;
  EXPECT_TRUE(v.Monochrome());
  EXPECT_EQ(v.Segment(), platform::MonoSegment);
}

}  // namespace
