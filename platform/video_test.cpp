#include "platform/video.h"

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
