/*
 * Replays the bytes the renderer sends through a small terminal emulator and compares the
 * resulting cells, pen and cursor with the PC's screen memory. A test builds a screen image, has
 * the renderer append its output to a string, feeds that string to the emulator, then checks cells
 * and the count of faults. The emulator keeps its parser and cursor state between feeds, so a
 * string must be emptied after it is fed if more output will be appended and fed later. Some tests
 * need no emulator and look at the output string itself: that it is empty, short, or holds certain
 * sequences.
 */
#include "platform/host/terminal_screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/host/cp437.h"

namespace platform::host {
namespace {

// Loads a terminal's entry as the renderer would find it.
TerminalCaps CapsFor(const char* term) {
  TerminalCaps caps;
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has
  // to return one. The test therefore runs on after a missing entry.
  EXPECT_TRUE(LoadTerminalCapsFor(term, caps)) << term;
  return caps;
}

// Just enough of an xterm-like terminal to replay what the renderer sends:
// cursor addressing and moves, SGR colours and attributes, UTF-8 text with
// the pending wrap at the right margin, clearing, cursor visibility.
class ReferenceTerminal {
 public:
  // Colours are terminal colour numbers, -1 the terminal's default. Cell{} serves both as an
  // erased cell and as a pen after a reset.
  struct Cell {
    char32_t glyph = U' ';
    int fg = -1, bg = -1;
    bool bold = false, blink = false, underline = false, reverse = false;
  };

  ReferenceTerminal(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}

  void Feed(const std::string& bytes) {
    for (unsigned char c : bytes) Byte(c);
  }

  // Row and column are 0-based and not checked here; they must lie inside the terminal.
  const Cell& At(int row, int column) const { return cells_[row * columns_ + column]; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  bool CursorVisible() const { return cursorVisible_; }
  // The attributes the next glyph would get; the pen's own glyph stays a space and means nothing.
  const Cell& Pen() const { return pen_; }
  // Counts whatever the emulator does not understand and each attempt to go or write outside the
  // grid, so a test that expects 0 also proves the output stays within this small set of
  // sequences.
  int Faults() const { return faults_; }
  int Scrolls() const { return scrolls_; }

 private:
  void Byte(unsigned char c) {
    if (state_ == 1) {  // after ESC
      if (c == '[') {
        state_ = 2;
        params_.clear();
      } else if (c == '(') {
        state_ = 3;
      } else {
        ++faults_;
        state_ = 0;
      }
      return;
    }
    // The one byte that names the charset is swallowed, as in the ESC ( B that xterm's attribute
    // reset contains; otherwise the B would be printed as text.
    if (state_ == 3) {  // charset designation
      state_ = 0;
      return;
    }
    if (state_ == 2) {
      // Parameter bytes are gathered until the first byte outside 0x20 to 0x3F, which is the final
      // one: ESC [ 1 ; 3 1 m gives the parameters "1;31" and the final m.
      if (c >= 0x20 && c < 0x40) {
        params_ += static_cast<char>(c);
      } else {
        state_ = 0;
        Csi(static_cast<char>(c));
      }
      return;
    }
    // Each following byte adds six bits. For E2 96 91 the lead leaves 2, then 2 << 6 | 0x16 is
    // 0x96, then 0x96 << 6 | 0x11 is U+2591, which is printed when no more bytes are due.
    if (utf8Need_ > 0) {
      code_ = code_ << 6 | (c & 0x3F);
      if (--utf8Need_ == 0) Print(code_);
      return;
    }
    if (c == 0x1b) {
      state_ = 1;
    } else if (c == '\r') {
      column_ = 0;
      pendingWrap_ = false;
    } else if (c == '\b') {
      if (pendingWrap_)
        pendingWrap_ = false;
      else if (column_ > 0)
        --column_;
    } else if (c == '\n') {
      // A line feed keeps the column. On the last row it only counts a scroll and leaves the cells
      // where they are, so after a scroll the grid still holds the rows as they were drawn.
      if (row_ < rows_ - 1)
        ++row_;
      else
        ++scrolls_;
    } else if (c == 0x0f || c == 0x07) {
    } else if (c < 0x20) {
      ++faults_;
    } else if (c < 0x80) {
      Print(c);
    } else if ((c & 0xE0) == 0xC0) {
      code_ = c & 0x1F;
      utf8Need_ = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code_ = c & 0x0F;
      utf8Need_ = 2;
    } else {
      // Lead bytes of four-byte characters and stray continuation bytes end here; the glyphs of
      // code page 437 need three bytes at most.
      ++faults_;
    }
  }

  // The wrap is put off: a glyph in the last column leaves the cursor there, and only the next
  // glyph moves to the row below. The bottom right cell can thus be drawn without a scroll, but
  // one more glyph after it is a fault.
  void Print(char32_t glyph) {
    if (pendingWrap_) {
      pendingWrap_ = false;
      column_ = 0;
      if (row_ < rows_ - 1)
        ++row_;
      else
        ++faults_;  // would scroll
    }
    // Csi counts an address outside the grid as a fault but leaves the cursor there, so this check
    // keeps the write below inside cells_.
    if (row_ >= rows_ || column_ >= columns_) {
      ++faults_;
      return;
    }
    Cell cell = pen_;
    cell.glyph = glyph;
    cells_[row_ * columns_ + column_] = cell;
    if (column_ == columns_ - 1)
      pendingWrap_ = true;
    else
      ++column_;
  }

  // Splits the parameters at semicolons, an omitted number counting as 0: "38;5;12" gives 38, 5,
  // 12 and ";5" gives 0, 5. With no digit and no semicolon the list is empty, which Sgr takes as a
  // reset.
  std::vector<int> Numbers() const {
    std::vector<int> out(1, 0);
    bool any = false;
    for (char c : params_) {
      if (c == ';') {
        out.push_back(0);
      } else if (c >= '0' && c <= '9') {
        out.back() = out.back() * 10 + (c - '0');
        any = true;
      }
    }
    if (!any && out.size() == 1) out.clear();
    return out;
  }

  void Csi(char final) {
    std::vector<int> p = Numbers();
    // A missing or zero parameter takes the default. Addresses count from 1 on the wire, so ESC [
    // 5 H goes to row 4, column 0.
    auto arg = [&](size_t i, int dflt) { return i < p.size() && p[i] != 0 ? p[i] : dflt; };
    // Private modes return before the wrap and the cursor are touched. Those other than cursor
    // visibility are ignored without a fault.
    if (!params_.empty() && params_[0] == '?') {
      if (params_ == "?25" && final == 'l') cursorVisible_ = false;
      if ((params_ == "?25" || params_ == "?12;25") && final == 'h') cursorVisible_ = true;
      return;
    }
    // Only a change of attributes keeps a pending wrap, so colours may change between the last
    // cell of a row and the first of the next. Any other sequence handled below drops it.
    pendingWrap_ = pendingWrap_ && final == 'm';
    switch (final) {
      case 'H':
        row_ = arg(0, 1) - 1;
        column_ = arg(1, 1) - 1;
        break;
      case 'G': column_ = arg(0, 1) - 1; break;
      case 'd': row_ = arg(0, 1) - 1; break;
      // Relative moves stop at the edges, while the absolute ones above are taken as sent and
      // caught by the range check at the end.
      case 'C': column_ = std::min(columns_ - 1, column_ + arg(0, 1)); break;
      case 'D': column_ = std::max(0, column_ - arg(0, 1)); break;
      case 'A': row_ = std::max(0, row_ - arg(0, 1)); break;
      case 'B': row_ = std::min(rows_ - 1, row_ + arg(0, 1)); break;
      // Whatever its parameter, J empties the whole grid to blanks in the default colours, and the
      // cursor stays put.
      case 'J':
        for (Cell& cell : cells_) cell = Cell{};
        break;
      case 'h':
      case 'l': break;  // modes
      case 'm': Sgr(p); break;
      default: ++faults_; break;
    }
    if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) ++faults_;
  }

  void Sgr(const std::vector<int>& p) {
    if (p.empty()) {
      pen_ = Cell{};
      return;
    }
    // Numbers apply from left to right, so a reset may share a sequence with what follows it:
    // 0;1;31 clears the pen, then sets bold and colour 1. Numbers not listed, such as those that
    // turn a single attribute off, count as faults.
    for (size_t i = 0; i < p.size(); ++i) {
      int n = p[i];
      if (n == 0) pen_ = Cell{};
      else if (n == 1) pen_.bold = true;
      else if (n == 4) pen_.underline = true;
      else if (n == 5) pen_.blink = true;
      else if (n == 7) pen_.reverse = true;
      else if (n >= 30 && n <= 37) pen_.fg = n - 30;
      else if (n == 39) pen_.fg = -1;
      else if (n >= 40 && n <= 47) pen_.bg = n - 40;
      else if (n == 49) pen_.bg = -1;
      else if (n >= 90 && n <= 97) pen_.fg = n - 90 + 8;
      else if (n >= 100 && n <= 107) pen_.bg = n - 100 + 8;
      else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (n == 38 ? pen_.fg : pen_.bg) = p[i + 2];
        // The two numbers after 38 or 48 belong to it. Without the skip, 38;5;4 would also turn on
        // blink and underline.
        i += 2;
      } else
        ++faults_;
    }
  }

  int rows_, columns_;
  std::vector<Cell> cells_;
  int row_ = 0, column_ = 0;
  // pendingWrap_ is set while the last column has just been filled and column_ still points at it.
  bool pendingWrap_ = false, cursorVisible_ = true;
  Cell pen_;
  // 0 plain text, 1 after ESC, 2 inside a control sequence, 3 before the byte that names a
  // charset.
  int state_ = 0;
  std::string params_;
  char32_t code_ = 0;
  int utf8Need_ = 0;
  int faults_ = 0;
  int scrolls_ = 0;
};

// From PC colour to terminal colour. The PC has blue in bit 0 and red in bit 2, the terminal the
// other way round, so 1 becomes 4 and 6 becomes 3, while 2 and 5 stay.
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The image points into memory, so tests change the bytes and pass the same image again. A copy of
// a Screen would still point at the first one's memory.
struct Screen {
  std::vector<uint8_t> memory = std::vector<uint8_t>(80 * 50 * 2, 0);
  ScreenImage image;
  explicit Screen(int rows = 25) {
    for (size_t i = 0; i < memory.size(); i += 2) {
      memory[i] = ' ';
      memory[i + 1] = 0x07;
    }
    image.cells = memory.data();
    image.rows = rows;
  }
  // Two bytes a cell, the character first: row 3, column 7 is cell 247, at bytes 494 and 495.
  void Put(int row, int column, uint8_t character, uint8_t attribute) {
    memory[(row * 80 + column) * 2] = character;
    memory[(row * 80 + column) * 2 + 1] = attribute;
  }
};

// Every cell the terminal can show holds the glyph and colours of the PC's cell.
void ExpectShows(const ReferenceTerminal& term, const Screen& screen, int rows, int columns, bool sixteen) {
  // A failed ASSERT leaves only this function; the caller goes on.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      uint8_t ch = screen.memory[(r * 80 + c) * 2], attr = screen.memory[(r * 80 + c) * 2 + 1];
      const ReferenceTerminal::Cell& cell = term.At(r, c);
      ASSERT_EQ(cell.glyph, Cp437Glyph(ch)) << "row " << r << " column " << c << " byte " << int(ch);
      // Bit 3 is brightness: with sixteen colours it adds 8, otherwise it shows as bold. Attribute
      // 0x0E gives colour 11, or colour 3 in bold.
      int fg = AnsiOf[attr & 7] + (sixteen && (attr & 8) ? 8 : 0);
      ASSERT_EQ(cell.fg, fg) << "row " << r << " column " << c << " attribute " << int(attr);
      ASSERT_EQ(cell.bg, AnsiOf[(attr >> 4) & 7]) << "row " << r << " column " << c << " attribute " << int(attr);
      ASSERT_EQ(cell.bold, !sixteen && (attr & 8) != 0) << "row " << r << " column " << c;
      ASSERT_EQ(cell.blink, (attr & 0x80) != 0) << "row " << r << " column " << c;
    }
}

// Draws forty rounds of random changes and compares the whole visible part after each, so a wrong
// idea of what the terminal shows is found in the round it first matters. The flag sixteen says
// that bright colours have numbers of their own.
void RandomChanges(const char* term, bool sixteen, int termRows, int termColumns) {
  TerminalScreen screen(CapsFor(term));
  screen.Resize(termRows, termColumns);
  ReferenceTerminal reference(termRows, termColumns);
  Screen pc;
  // The fixed seed brings a failing round back on the next run.
  std::mt19937 random(7);
  std::string out;
  screen.Clear(out);
  for (int round = 0; round < 40; ++round) {
    // The first round fills all 2000 cells; later ones change 0 to 59, perhaps the same cell
    // twice.
    int changes = round == 0 ? 80 * 25 : static_cast<int>(random() % 60);
    for (int i = 0; i < changes; ++i) {
      int cell = round == 0 ? i : static_cast<int>(random() % (80 * 25));
      pc.Put(cell / 80, cell % 80, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
    }
    pc.image.cursorRow = static_cast<int>(random() % 25);
    pc.image.cursorColumn = static_cast<int>(random() % 80);
    pc.image.cursorShown = random() % 4 != 0;
    screen.Render(pc.image, out);
    reference.Feed(out);
    out.clear();
    ASSERT_EQ(reference.Faults(), 0) << term << " round " << round;
    int rows = std::min(25, termRows), columns = std::min(80, termColumns);
    ExpectShows(reference, pc, rows, columns, sixteen);
    // The PC's cursor may lie outside a smaller terminal. It must then be hidden, and its place is
    // not compared.
    bool onScreen = pc.image.cursorRow < rows && pc.image.cursorColumn < columns;
    ASSERT_EQ(reference.CursorVisible(), pc.image.cursorShown && onScreen) << term << " round " << round;
    if (pc.image.cursorShown && onScreen) {
      ASSERT_EQ(reference.Row(), pc.image.cursorRow) << term << " round " << round;
      ASSERT_EQ(reference.Column(), pc.image.cursorColumn) << term << " round " << round;
    }
  }
}

TEST(TerminalScreen, RandomChangesShowExactlyOn256ColourXterm) { RandomChanges("xterm-256color", true, 25, 80); }
TEST(TerminalScreen, RandomChangesShowExactlyOnEightColourXterm) { RandomChanges("xterm", false, 25, 80); }
TEST(TerminalScreen, RandomChangesShowExactlyOnLinuxConsole) { RandomChanges("linux", false, 25, 80); }
// Here the PC's column 79 is not the terminal's last, so the end of a PC row causes no wrap.
TEST(TerminalScreen, LargerTerminalShowsTheScreenTopLeft) { RandomChanges("tmux-256color", true, 50, 132); }
TEST(TerminalScreen, SmallerTerminalIsClipped) { RandomChanges("xterm-256color", true, 20, 60); }

// A notice of our own on a small terminal stays while the door's row under it
// is unchanged, and is drawn over whole once the door writes there.
TEST(TerminalScreen, NoticeStaysUntilTheDoorWritesItsRow) {
  TerminalScreen screen(CapsFor("xterm-256color"));
  screen.Resize(20, 60);
  ReferenceTerminal reference(20, 60);
  Screen pc;
  std::string out;
  screen.Clear(out);
  const std::string notice(70, 'N');  // wider than the terminal: cut short of its last column
  screen.ShowNotice(pc.image, 19, notice, out);
  // A change on another row must leave the notice alone.
  pc.Put(0, 0, 'A', 0x07);
  screen.Render(pc.image, out);
  reference.Feed(out);
  out.clear();
  ASSERT_EQ(reference.Faults(), 0);
  for (int c = 0; c < 59; ++c) ASSERT_EQ(reference.At(19, c).glyph, U'N') << c;
  EXPECT_EQ(reference.At(19, 59).glyph, U' ');
  EXPECT_EQ(reference.At(0, 0).glyph, U'A');
  // One changed cell must bring back the whole row: the check that follows covers all 60 columns,
  // where the N's stood.
  pc.Put(19, 3, 'x', 0x07);
  screen.Render(pc.image, out);
  reference.Feed(out);
  ExpectShows(reference, pc, 20, 60, true);
}

TEST(TerminalScreen, PcColoursBecomeTerminalColours) {
  struct Case {
    uint8_t attribute;
    int fg, bg;
  };
  // For 0x4E the low half is bright 6, which is 3 + 8 = 11, and the high half 4 becomes 1.
  const Case cases[] = {
      {0x07, 7, 0},  {0x01, 4, 0},  {0x04, 1, 0},  {0x06, 3, 0},  {0x03, 6, 0},  {0x0E, 11, 0},
      {0x1F, 15, 4}, {0x4E, 11, 1}, {0x60, 0, 3},  {0x08, 8, 0},  {0x09, 12, 0}, {0x70, 0, 7},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(CapsFor("xterm-256color"));
    ReferenceTerminal reference(25, 80);
    Screen pc;
    pc.Put(0, 0, 'X', c.attribute);
    std::string out;
    screen.Clear(out);
    screen.Render(pc.image, out);
    reference.Feed(out);
    EXPECT_EQ(reference.At(0, 0).fg, c.fg) << "attribute " << int(c.attribute);
    EXPECT_EQ(reference.At(0, 0).bg, c.bg) << "attribute " << int(c.attribute);
  }
}

TEST(TerminalScreen, NothingChangedSendsNothing) {
  TerminalScreen screen(CapsFor("xterm-256color"));
  Screen pc;
  std::string out;
  screen.Clear(out);
  screen.Render(pc.image, out);
  // Drops the first drawing, so the second must send nothing at all, not even a cursor move.
  out.clear();
  screen.Render(pc.image, out);
  EXPECT_EQ(out, "");
}

// Writers of video memory say nothing; the screen finds their changes itself.
TEST(TerminalScreen, FindsWhatChangedSinceItLastDrew) {
  struct Case {
    const char* name;
    // Gets both objects, so a case can alter the PC's memory or what the renderer knows of the
    // terminal.
    void (*change)(Screen& pc, TerminalScreen& screen);
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](Screen&, TerminalScreen&) {}, false},
      {"a character", [](Screen& pc, TerminalScreen&) { pc.Put(3, 7, 'x', 0x07); }, true},
      {"an attribute alone", [](Screen& pc, TerminalScreen&) { pc.Put(24, 78, ' ', 0x70); }, true},
      {"written back as it was", [](Screen& pc, TerminalScreen&) { pc.Put(0, 0, ' ', 0x07); }, false},
      {"the cursor moved", [](Screen& pc, TerminalScreen&) { pc.image.cursorColumn = 1; }, true},
      {"the cursor hidden", [](Screen& pc, TerminalScreen&) { pc.image.cursorShown = false; }, true},
      {"mode 7", [](Screen& pc, TerminalScreen&) { pc.image.monochrome = true; }, true},
      {"the terminal resized", [](Screen&, TerminalScreen& screen) { screen.Resize(25, 80); }, true},
      {"the terminal forgotten", [](Screen&, TerminalScreen& screen) { screen.Invalidate(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalScreen screen(CapsFor("xterm-256color"));
    Screen pc;
    std::string out;
    screen.Clear(out);
    // Clearing does not count as a Render, even though the PC's screen is blank as well.
    EXPECT_TRUE(screen.Differs(pc.image));  // nothing drawn yet
    screen.Render(pc.image, out);
    c.change(pc, screen);
    EXPECT_EQ(screen.Differs(pc.image), c.differs);
    // What Differs says is what a Render then sends.
    out.clear();
    screen.Render(pc.image, out);
    EXPECT_EQ(!out.empty(), c.differs) << out;
    EXPECT_FALSE(screen.Differs(pc.image));
  }
}

TEST(TerminalScreen, OneCellChangeIsCheap) {
  TerminalScreen screen(CapsFor("xterm-256color"));
  Screen pc;
  for (int c = 0; c < 80; ++c) pc.Put(0, c, ' ', 0x1F);  // a status row
  // The cursor rests here after each Render, so the cost of a changed cell includes the way back.
  pc.image.cursorRow = 12;
  pc.image.cursorColumn = 40;
  std::string out;
  screen.Clear(out);
  screen.Render(pc.image, out);
  struct Case {
    int row, column;
    uint8_t character, attribute;
  };
  // The last two leave blink for new bright colours: a reset and three
  // changes, which cost too much as separate sequences.
  const Case cases[] = {{0, 75, '9', 0x1F}, {24, 79, 0xDB, 0x4E}, {12, 41, 'a', 0x07},
                        {5, 5, 0xFE, 0x0C},  {20, 70, 0xB2, 0xCE}, {21, 71, 0xDB, 0x1B}};
  // The cases share one renderer and their order matters: 0x1B starts from the blinking attributes
  // that 0xCE left behind.
  for (const Case& c : cases) {
    pc.Put(c.row, c.column, c.character, c.attribute);
    out.clear();
    screen.Render(pc.image, out);
    EXPECT_LT(out.size(), 32u) << "cell " << c.row << "," << c.column;
  }
}

// The terminal's strings are formatted once for each set of parameters,
// except one that keeps a value from one formatting to the next: that one
// is formatted at every use, as it would give something else each time.
TEST(TerminalScreen, AStringThatKeepsStateIsFormattedEachTime) {
  TerminalCaps caps = CapsFor("xterm-256color");
  // Counts its uses in the static variable A and says the count.
  caps.foreground = "%gA%{1}%+%PA\x1b[%gA%dm";
  TerminalScreen screen(caps);
  Screen pc;
  // Two colours taken in turn along a row: a change of colour at every cell.
  for (int c = 0; c < 8; ++c) pc.Put(0, c, 'x', c % 2 ? 0x01 : 0x04);
  std::string out;
  screen.Clear(out);
  // Leaves only what Render sends to be searched.
  out.clear();
  screen.Render(pc.image, out);
  std::vector<int> counts;
  // Takes sequences of exactly one number and an m. In a joined one such as ESC [ 1;40m a
  // semicolon follows the digits, so it is passed over.
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    size_t end = out.find_first_not_of("0123456789", at + 2);
    if (end != at + 2 && end != std::string::npos && out[end] == 'm') counts.push_back(std::stoi(out.substr(at + 2)));
  }
  ASSERT_EQ(counts.size(), 8u) << out;
  // Only two colours alternate, so strings kept by parameter would repeat their counts, as in 1,
  // 2, 1, 2. The first count is left open and only the steps are checked.
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1) << out;
}

TEST(TerminalScreen, BlinkWithoutBlinkCapabilityStandsOut) {
  TerminalCaps caps = CapsFor("xterm-256color");
  // An empty string is how a missing capability looks to the renderer.
  caps.blink.clear();
  TerminalScreen screen(caps);
  ReferenceTerminal reference(25, 80);
  Screen pc;
  // 0x8C is blink with bright red. Brightness is a colour number on this terminal, so the bold
  // expected below can only stand for the blink.
  pc.Put(3, 3, '!', 0x8C);
  std::string out;
  screen.Clear(out);
  screen.Render(pc.image, out);
  reference.Feed(out);
  EXPECT_FALSE(reference.At(3, 3).blink);
  EXPECT_TRUE(reference.At(3, 3).bold);
  EXPECT_FALSE(reference.At(3, 4).bold);
}

TEST(TerminalScreen, MonochromeAttributes) {
  TerminalScreen screen(CapsFor("xterm-256color"));
  ReferenceTerminal reference(25, 80);
  Screen pc;
  pc.image.monochrome = true;
  pc.Put(0, 0, 'R', 0x70);  // reverse
  // In a colour mode 0x01 would be blue; here it must underline.
  pc.Put(0, 1, 'U', 0x01);  // underline
  pc.Put(0, 2, 'I', 0x00);  // invisible
  pc.Put(0, 3, 'B', 0x0F);  // intense
  std::string out;
  screen.Clear(out);
  screen.Render(pc.image, out);
  reference.Feed(out);
  EXPECT_EQ(reference.At(0, 0).fg, 0);
  EXPECT_EQ(reference.At(0, 0).bg, 7);
  EXPECT_TRUE(reference.At(0, 1).underline);
  EXPECT_EQ(reference.At(0, 2).glyph, U' ');
  EXPECT_EQ(reference.At(0, 3).fg, 15);
}

// Whatever runs after the door (the shell's prompt) starts at the left of a
// line of its own below the door's last text, the cursor visible and the
// colours the terminal's own.
TEST(TerminalScreen, FinishLeavesAFreshLineBelowTheDoorsText) {
  struct Case {
    const char* name;
    int terminalRows;
    int textRow;         // the lowest row with text, -1 none
    uint8_t character;   // what stands there, in column 5
    uint8_t attribute;
    int cursorRow, cursorColumn;
    int wantRow;         // where the cursor ends
    int wantScrolls;
  };
  // With text on row 10 the first free line is row 11. A cursor already below the text at column 0
  // stays, as on row 14. Where the free line would be past the last row, the cursor ends on the
  // last row after one scroll: row 24 of 25, or row 19 of 20.
  const Case cases[] = {
      {"cursor at column 1 below the text stays", 25, 10, 'x', 0x9E, 14, 0, 14, 0},
      {"cursor above the text goes below it", 25, 10, 'x', 0x07, 7, 3, 11, 0},
      {"cursor after text on its row: the next row", 25, 10, 'x', 0x07, 10, 6, 11, 0},
      {"cursor at column 1 of the text's row: the next row", 25, 10, 'x', 0x07, 10, 0, 11, 0},
      {"a coloured blank counts as text", 25, 12, ' ', 0x17, 3, 0, 13, 0},
      {"text on the last row: the terminal scrolls", 25, 24, 'x', 0x07, 24, 0, 24, 1},
      {"cursor past the text on the last row: scrolls", 25, 5, 'x', 0x07, 24, 7, 24, 1},
      {"below a small terminal's last row: scrolls", 20, 22, 'x', 0x07, 23, 0, 19, 1},
      {"nothing written: the cursor's own row", 25, -1, 0, 0, 4, 0, 4, 0},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(CapsFor("xterm-256color"));
    screen.Resize(c.terminalRows, 80);
    ReferenceTerminal reference(c.terminalRows, 80);
    Screen pc;
    if (c.textRow >= 0) pc.Put(c.textRow, 5, c.character, c.attribute);
    pc.image.cursorRow = c.cursorRow;
    pc.image.cursorColumn = c.cursorColumn;
    // Hidden, so the visible cursor expected at the end must come from Finish.
    pc.image.cursorShown = false;
    std::string out;
    screen.Clear(out);
    screen.Render(pc.image, out);
    screen.Finish(pc.image, out);
    reference.Feed(out);
    EXPECT_EQ(reference.Row(), c.wantRow) << c.name;
    EXPECT_EQ(reference.Column(), 0) << c.name;
    EXPECT_EQ(reference.Scrolls(), c.wantScrolls) << c.name;
    EXPECT_TRUE(reference.CursorVisible()) << c.name;
    EXPECT_EQ(reference.Pen().fg, -1) << c.name;
    EXPECT_EQ(reference.Pen().bg, -1) << c.name;
    EXPECT_FALSE(reference.Pen().blink) << c.name;
    EXPECT_EQ(reference.Faults(), 0) << c.name;
  }
}

// The small terminal's notice is gone at the end: its row shows the door's.
TEST(TerminalScreen, FinishTakesTheNoticeAway) {
  TerminalScreen screen(CapsFor("xterm-256color"));
  screen.Resize(20, 60);
  ReferenceTerminal reference(20, 60);
  Screen pc;
  pc.Put(19, 2, 'd', 0x1F);
  pc.Put(3, 0, 'A', 0x07);
  std::string out;
  screen.Clear(out);
  screen.ShowNotice(pc.image, 19, std::string(70, 'N'), out);
  screen.Render(pc.image, out);
  // The door's text is on the last row, so Finish also scrolls. The emulator only counts that,
  // which is why row 19 can still be compared below.
  screen.Finish(pc.image, out);
  reference.Feed(out);
  ASSERT_EQ(reference.Faults(), 0);
  for (int r = 0; r < 19; ++r)
    for (int c = 0; c < 60; ++c) ASSERT_NE(reference.At(r, c).glyph, U'N') << r << "," << c;
  ExpectShows(reference, pc, 19, 60, true);
  // The 59 columns the notice covered. Column 2 has attribute 0x1F, whose background 1 is terminal
  // colour 4; the others are black.
  for (int c = 0; c < 59; ++c) {
    ASSERT_EQ(reference.At(19, c).glyph, Cp437Glyph(pc.memory[(19 * 80 + c) * 2])) << c;
    ASSERT_EQ(reference.At(19, c).bg, c == 2 ? 4 : 0) << c;
  }
}

TEST(Cp437, EveryByteHasItsGlyph) {
  EXPECT_EQ(Cp437Glyph(0x00), U' ');
  EXPECT_EQ(Cp437Glyph(0x01), U'\u263A');
  EXPECT_EQ(Cp437Glyph(0x0D), U'\u266A');
  EXPECT_EQ(Cp437Glyph(0x1F), U'\u25BC');
  EXPECT_EQ(Cp437Glyph(0x41), U'A');
  EXPECT_EQ(Cp437Glyph(0x7F), U'\u2302');
  EXPECT_EQ(Cp437Glyph(0xB0), U'\u2591');
  EXPECT_EQ(Cp437Glyph(0xFE), U'\u25A0');
  EXPECT_EQ(Cp437Glyph(0xFF), U'\u00A0');
  for (int b = 0; b < 256; ++b) {
    std::string text;
    AppendCp437Utf8(static_cast<uint8_t>(b), text);
    EXPECT_EQ(static_cast<int>(text.size()), Cp437Utf8Length(static_cast<uint8_t>(b))) << b;
    uint8_t back;
    // Only the upper half is turned back into bytes: below it a glyph need not be unique, as byte
    // 0x00 shows the same blank as a space.
    if (b >= 0x80) {
      ASSERT_TRUE(Cp437FromCodePoint(Cp437Glyph(static_cast<uint8_t>(b)), back)) << b;
      EXPECT_EQ(back, b);
    }
  }
  // In text, carriage return and line feed stay control characters, although Cp437Glyph gives 0x0D
  // a note sign.
  EXPECT_EQ(Cp437TextToUtf8("\xFE Invalid\r\n"), "\u25A0 Invalid\r\n");
}

}  // namespace
}  // namespace platform::host
