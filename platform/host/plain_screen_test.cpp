#include "platform/host/plain_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::host::PlainScreen;
using platform::host::ScreenImage;
using platform::host::WindowRows;

// An 80x25 text screen the tests write into as the door would, and the plain
// output of each draw.
class PlainScreenTest : public ::testing::Test {
 protected:
  PlainScreenTest() : cells_(80 * 25 * 2) { Clear(); }

  void Clear() {
    for (size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = 0x07;
    }
  }
  // Text at a row and column (1-based); the cursor after it.
  void Put(int row, int column, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) cells_[((row - 1) * 80 + column - 1 + static_cast<int>(i)) * 2] = static_cast<uint8_t>(text[i]);
    Cursor(row, column + static_cast<int>(text.size()));
  }
  void Cursor(int row, int column) {
    cursorRow_ = row - 1;
    cursorColumn_ = column - 1;
  }
  // The window scrolls up one row, as the console does.
  void Scroll() {
    for (int row = window_.top; row < window_.bottom; ++row)
      std::memcpy(&cells_[static_cast<size_t>((row - 1) * 160)], &cells_[static_cast<size_t>(row * 160)], 160);
    for (int c = 0; c < 80; ++c) cells_[static_cast<size_t>(((window_.bottom - 1) * 80 + c) * 2)] = ' ';
    ++scrolls_;
  }
  std::string Draw() {
    ScreenImage image;
    image.cells = cells_.data();
    image.rows = 25;
    image.cursorRow = cursorRow_;
    image.cursorColumn = cursorColumn_;
    std::string out;
    plain_.Render(image, window_, scrolls_, out);
    return out;
  }

  std::vector<uint8_t> cells_;
  int cursorRow_ = 0, cursorColumn_ = 0;
  uint32_t scrolls_ = 0;
  WindowRows window_{1, 3, 80, 25};  // below a two-row status panel
  PlainScreen plain_;
};

TEST_F(PlainScreenTest, PromptAndEchoShowAsTypedAndEachLineOnce) {
  Put(1, 1, "Sysop Tester  SecLvl:[100]");  // the panel: never shown
  Put(3, 1, "Logo line");
  Put(4, 1, "Reason: ");
  EXPECT_EQ(Draw(), "Logo line\r\nReason: ");
  Put(4, 9, "h");
  EXPECT_EQ(Draw(), "h");
  Put(4, 10, "i");
  EXPECT_EQ(Draw(), "i");
  EXPECT_EQ(Draw(), "");
  // A key rubbed out: blank in its cell, the cursor back on it.
  Put(4, 10, " ");
  Cursor(4, 10);
  EXPECT_EQ(Draw(), "\rReason: h \rReason: h");
  Put(4, 10, "o");
  EXPECT_EQ(Draw(), "o");
  // Enter, and the next texts: the prompt's line ends, nothing printed twice.
  Put(5, 1, "Paging op!");
  Put(6, 1, "Status");
  EXPECT_EQ(Draw(), "\r\nPaging op!\r\nStatus");
  Put(6, 7, ". ");
  EXPECT_EQ(Draw(), ". ");
}

TEST_F(PlainScreenTest, RewrittenLineAndFinish) {
  Put(3, 1, "Counting: 10");
  EXPECT_EQ(Draw(), "Counting: 10");
  Put(3, 1, "Counting: 9 ");
  Cursor(3, 12);
  EXPECT_EQ(Draw(), "\rCounting: 9 \rCounting: 9");
  std::string end;
  plain_.Finish(end);
  EXPECT_EQ(end, "\r\n");
}

TEST_F(PlainScreenTest, ScrolledTextIsNotPrintedAgain) {
  for (int row = 3; row <= 25; ++row) Put(row, 1, "line " + std::to_string(row));
  std::string all;
  for (int row = 3; row <= 24; ++row) all += "line " + std::to_string(row) + "\r\n";
  EXPECT_EQ(Draw(), all + "line 25");
  Scroll();
  Put(25, 1, "line 26");
  Scroll();
  Put(25, 1, "line 27");
  EXPECT_EQ(Draw(), "\r\nline 26\r\nline 27");
}

TEST_F(PlainScreenTest, ClearedScreenPrintsNothingAndBlankLinesBetweenTextsShow) {
  Put(3, 1, "first");
  Put(4, 1, "");
  Cursor(5, 1);
  EXPECT_EQ(Draw(), "first\r\n");
  Clear();
  Cursor(3, 1);
  EXPECT_EQ(Draw(), "");
  // The same text again on the cleared screen is new text.
  Put(3, 1, "first");
  Put(5, 1, "third");
  Cursor(6, 1);
  EXPECT_EQ(Draw(), "first\r\n\r\nthird\r\n");
}

TEST_F(PlainScreenTest, FramedFailureOnTheWholeScreen) {
  window_ = {1, 1, 80, 25};
  Put(1, 1, "Chimewell 1.0b - Sysop Pager Door");
  Put(2, 1, std::string(75, '-'));
  Put(3, 1, "\xFE Invalid Node Number!");
  Cursor(4, 1);
  EXPECT_EQ(Draw(), "Chimewell 1.0b - Sysop Pager Door\r\n" + std::string(75, '-') + "\r\n\xE2\x96\xA0 Invalid Node Number!\r\n");
  std::string end;
  plain_.Finish(end);
  EXPECT_EQ(end, "");
}

}  // namespace
