#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/pc/video.h"
#include "platform/sim/sim_machine.h"

using platform::sim::ScreenRowText;

namespace {
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { platform::sim::StartSimMachine({}); }
};
}  // namespace

TEST_F(ConsoleTest, WindowRejectsEmptyOrOversizedRectangles) {
  platform::SetWindow(1, 3, 80, 25);
  platform::MoveCursor(4, 4);
  platform::SetWindow(1, 5, 80, 26);  // past the screen
  platform::SetWindow(10, 5, 9, 20);  // empty
  EXPECT_EQ(platform::WindowTop(), 3);
  EXPECT_EQ(platform::CursorColumn(), 4);
  EXPECT_EQ(platform::CursorRow(), 4);
}

TEST_F(ConsoleTest, MoveOutsideTheWindowLeavesTheCursor) {
  platform::SetWindow(1, 3, 80, 25);  // 23 rows
  platform::MoveCursor(5, 6);
  platform::MoveCursor(1, 24);
  platform::MoveCursor(81, 1);
  platform::MoveCursor(0, 1);
  EXPECT_EQ(platform::CursorColumn(), 5);
  EXPECT_EQ(platform::CursorRow(), 6);
  EXPECT_EQ(platform::Video().cursorRow, 7);  // absolute, 0-based
}

TEST_F(ConsoleTest, WriteAtBottomRightScrollsTheWindow) {
  platform::SetWindow(1, 3, 80, 25);
  platform::WriteText("top");
  platform::MoveCursor(80, 23);
  platform::TextAttr = 0x1E;
  platform::WriteChar('Z');
  EXPECT_EQ(ScreenRowText(24).substr(79), "Z");
  EXPECT_EQ(platform::sim::ScreenAttribute(25, 1), 0x1E);  // new row blank in the attribute
  EXPECT_EQ(ScreenRowText(25), std::string(80, ' '));
  EXPECT_EQ(ScreenRowText(3), std::string(80, ' '));  // "top" scrolled off the window
  EXPECT_EQ(platform::CursorColumn(), 1);
  EXPECT_EQ(platform::CursorRow(), 23);
}

TEST_F(ConsoleTest, ControlCharacters) {
  platform::WriteText("ab\b\bX");
  EXPECT_EQ(ScreenRowText(1).substr(0, 2), "Xb");  // backspace erases nothing
  platform::WriteText("\r\b");
  EXPECT_EQ(platform::CursorColumn(), 1);  // not past the left edge
  platform::WriteText("\x07");
  EXPECT_EQ(platform::sim::Beeps(), 1);
  platform::WriteText("\n");
  EXPECT_EQ(platform::CursorRow(), 2);
  EXPECT_EQ(platform::CursorColumn(), 1);
  platform::WriteText("ABCDEF");
  platform::MoveCursor(3, 2);
  platform::ClearToEndOfLine();
  EXPECT_EQ(ScreenRowText(2).substr(0, 4), "AB  ");
  EXPECT_EQ(platform::CursorColumn(), 3);
}

TEST_F(ConsoleTest, ExtendedKeyReadsAsZeroThenScanCode) {
  platform::sim::ScheduleExtendedKey(0, 59);
  platform::sim::ScheduleKey(0, 'a');
  ASSERT_TRUE(platform::KeyWaiting());
  EXPECT_EQ(platform::ReadKey(), 0);
  EXPECT_TRUE(platform::KeyWaiting());
  EXPECT_EQ(platform::ReadKey(), 59);
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_FALSE(platform::KeyWaiting());
}

TEST_F(ConsoleTest, WaitingForAKeyIdlesUntilItArrives) {
  platform::sim::ScheduleKey(platform::sim::NowMs() + 5000, 'k');
  uint64_t start = platform::sim::NowMs();
  EXPECT_EQ(platform::ReadKey(), 'k');
  EXPECT_GE(platform::sim::NowMs() - start, 5000u);
  EXPECT_LT(platform::sim::NowMs() - start, 5100u);
  EXPECT_GT(platform::sim::IdleWaits(), 0u);
}

// A door's poll loop looks at the clock a few times between its looks at the
// keyboard. Waiting over several ticks, it must still take a key that ends a
// wait before it waits again, whenever in a tick the key comes.
TEST_F(ConsoleTest, AKeyThatEndsAWaitIsTakenBeforeTheNextWait) {
  for (uint64_t offsetMs : {0u, 7u, 30u, 54u}) {
    SCOPED_TRACE(offsetMs);
    const uint64_t arrives = platform::sim::NowMs() + 500 + offsetMs;
    platform::sim::ScheduleKey(arrives, 'k');
    uint64_t takenMs = 0;
    while (takenMs == 0) {
      if (platform::KeyWaiting()) {
        EXPECT_EQ(platform::ReadKey(), 'k');
        takenMs = platform::sim::NowMs();
      }
      for (int i = 0; i < 16; ++i) platform::BiosTicks();
    }
    EXPECT_GE(takenMs, arrives);
    EXPECT_LE(takenMs - arrives, 1u);
  }
}
