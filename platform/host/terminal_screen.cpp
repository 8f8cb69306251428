#include "platform/host/terminal_screen.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/host/cp437.h"
#include "platform/host/terminfo.h"

namespace platform::host {

namespace {

constexpr int Columns = 80;

// The PC's colour order (blue first) against the terminal's (red first).
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string* Sink = nullptr;
int SinkPut(int c) {
  Sink->push_back(static_cast<char>(c));
  return c;
}

// tputs expands the terminal's padding; the text lands in out.
void Emit(const std::string& capability, std::string& out) {
  if (capability.empty()) return;
  Sink = &out;
  tputs(capability.c_str(), 1, SinkPut);
  Sink = nullptr;
}

std::string Expand(const std::string& capability, int a, int b = 0) {
  if (capability.empty()) return {};
  const char* text = tiparm(capability.c_str(), a, b);
  if (text == nullptr) return {};
  std::string out;
  Emit(text, out);
  return out;
}

// A string that keeps something between two formattings (tiparm's static
// variables, %P with a capital): formatted anew each time.
bool KeepsState(const std::string& capability) {
  for (size_t at = capability.find("%P"); at != std::string::npos; at = capability.find("%P", at + 2))
    if (at + 2 < capability.size() && capability[at + 2] >= 'A' && capability[at + 2] <= 'Z') return true;
  return false;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Text that is one SGR sequence: "\e[1;5m" has the parameters "1;5".
bool IsSgr(const std::string& text) {
  if (text.size() < 3 || text[0] != '\x1b' || text[1] != '[' || text.back() != 'm') return false;
  for (size_t i = 2; i + 1 < text.size(); ++i)
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return false;
  return true;
}

// Adds the parameters of an SGR sequence to a list of them.
void JoinSgr(const std::string& sgr, std::string& parameters) {
  if (!parameters.empty()) parameters += ';';
  if (sgr.size() == 3)
    parameters += '0';  // "\e[m"
  else
    parameters.append(sgr, 2, sgr.size() - 3);
}

// The SGR part of the terminal's reset, when the rest of it only selects the
// normal character set: the renderer never selects another, so once the full
// reset has been sent that part need not be repeated.
bool ResetSgr(const std::string& reset, std::string& sgr) {
  sgr = reset;
  for (const char* charset : {"\x1b(B", "\x0f"}) {
    const size_t length = std::char_traits<char>::length(charset);
    for (size_t at = sgr.find(charset); at != std::string::npos; at = sgr.find(charset)) sgr.erase(at, length);
  }
  return IsSgr(sgr);
}

void KeepShorter(std::string& best, bool& have, std::string candidate) {
  if (!have || candidate.size() < best.size()) {
    best = std::move(candidate);
    have = true;
  }
}

}  // namespace

TerminalCaps LoadTerminalCaps() {
  TerminalCaps caps;
  caps.cursorAddress = TerminfoString("cup");
  caps.columnAddress = TerminfoString("hpa");
  caps.rowAddress = TerminfoString("vpa");
  caps.cursorRight = TerminfoString("cuf");
  caps.cursorLeft = TerminfoString("cub");
  caps.cursorRight1 = TerminfoString("cuf1");
  caps.cursorLeft1 = TerminfoString("cub1");
  caps.carriageReturn = TerminfoString("cr");
  caps.cursorHome = TerminfoString("home");
  caps.clearScreen = TerminfoString("clear");
  caps.exitAttributes = TerminfoString("sgr0");
  caps.foreground = TerminfoString("setaf");
  caps.background = TerminfoString("setab");
  caps.bold = TerminfoString("bold");
  caps.blink = TerminfoString("blink");
  caps.standout = TerminfoString("smso");
  caps.underline = TerminfoString("smul");
  caps.cursorInvisible = TerminfoString("civis");
  caps.cursorNormal = TerminfoString("cnorm");
  caps.bellText = TerminfoString("bel");
  int colours = tigetnum("colors");
  caps.colours = colours > 0 ? colours : 0;
  caps.autoMargin = tigetflag("am") > 0;
  caps.eatNewlineGlitch = tigetflag("xenl") > 0;
  // Without a way back to normal the attributes could not be changed safely.
  if (caps.exitAttributes.empty()) {
    caps.bold.clear();
    caps.blink.clear();
    caps.standout.clear();
    caps.underline.clear();
  }
  if (caps.foreground.empty() || caps.background.empty()) caps.colours = 0;
  return caps;
}

bool LoadTerminalCapsFor(const char* term, TerminalCaps& caps) {
  int error = 0;
  TERMINAL* previous = set_curterm(nullptr);
  if (setupterm(term, -1, &error) != OK) {
    set_curterm(previous);
    return false;
  }
  caps = LoadTerminalCaps();
  // The strings are copied out, so the entry just loaded goes again and the
  // one that was current before comes back.
  del_curterm(set_curterm(previous));
  return true;
}

TerminalScreen::TerminalScreen(TerminalCaps caps) : caps_(std::move(caps)) { Resize(25, 80); }

const std::string& TerminalScreen::Capability(Param which) const {
  switch (which) {
    case Param::Foreground: return caps_.foreground;
    case Param::Background: return caps_.background;
    case Param::ColumnAddress: return caps_.columnAddress;
    case Param::RowAddress: return caps_.rowAddress;
    case Param::CursorRight: return caps_.cursorRight;
    case Param::CursorLeft: return caps_.cursorLeft;
    case Param::CursorAddress: break;
  }
  return caps_.cursorAddress;
}

std::string TerminalScreen::Formatted(Param which, int a, int b) const {
  const std::string& capability = Capability(which);
  constexpr int Range = 1 << 16;
  if (a < 0 || b < 0 || a >= Range || b >= Range) return Expand(capability, a, b);
  const uint64_t key = (static_cast<uint64_t>(which) << 32) | static_cast<uint64_t>(a) << 16 | static_cast<uint64_t>(b);
  if (auto found = formatted_.find(key); found != formatted_.end()) return found->second;
  std::string text = Expand(capability, a, b);
  if (!KeepsState(capability)) formatted_.emplace(key, text);
  return text;
}

void TerminalScreen::Resize(int rows, int width) {
  rows_ = std::max(rows, 1);
  width_ = std::max(width, 1);
  shown_.assign(static_cast<size_t>(rows_) * Columns, ShownCell{});
  Invalidate();
}

void TerminalScreen::Invalidate() {
  for (ShownCell& cell : shown_) cell.known = false;
  noticeRow_ = -1;
  cursorKnown_ = false;
  renditionKnown_ = false;
  visibility_ = Visibility::Unknown;
  renderedKnown_ = false;
}

void TerminalScreen::Clear(std::string& out) {
  Emit(caps_.exitAttributes, out);
  Emit(caps_.clearScreen, out);
  Invalidate();
  rendition_ = Rendition{};
  renditionKnown_ = !caps_.exitAttributes.empty();
  if (!caps_.clearScreen.empty()) {
    cursorRow_ = cursorColumn_ = 0;
    cursorKnown_ = true;
  }
}

bool TerminalScreen::Invisible(uint8_t attribute, bool monochrome) const {
  // On a monochrome display black on black and its blinking and bright forms show nothing.
  return monochrome && (attribute & 0x77) == 0;
}

TerminalScreen::Rendition TerminalScreen::RenditionOf(uint8_t attribute, bool monochrome) const {
  Rendition r;
  const bool sixteen = caps_.colours >= 16;
  int fg, bg;
  bool bright;
  if (monochrome) {
    // The MDA knows normal, intense, underlined and reverse video.
    bool reverse = (attribute & 0x70) == 0x70 && (attribute & 0x07) == 0;
    bright = (attribute & 0x08) != 0;
    fg = reverse ? 0 : 7;
    bg = reverse ? 7 : 0;
    if (!reverse && (attribute & 0x07) == 0x01 && !caps_.underline.empty()) r.underline = true;
    if (caps_.colours < 8 && reverse) r.standout = true;
  } else {
    fg = AnsiOf[attribute & 0x07];
    bg = AnsiOf[(attribute >> 4) & 0x07];
    bright = (attribute & 0x08) != 0;
    // A terminal without colours still tells a light background apart.
    if (caps_.colours < 8 && bg != 0) r.standout = !caps_.standout.empty();
  }
  if (caps_.colours >= 8) {
    r.fg = fg + (bright && sixteen ? 8 : 0);
    r.bg = bg;
  }
  if (bright && !sixteen && !caps_.bold.empty()) r.bold = true;
  if (attribute & 0x80) {
    // Blinking, or where the terminal cannot blink, marked another way.
    if (!caps_.blink.empty())
      r.blink = true;
    else if (sixteen && !caps_.bold.empty())
      r.bold = true;
    else if (!caps_.standout.empty())
      r.standout = true;
    else if (!caps_.bold.empty())
      r.bold = true;
  }
  return r;
}

void TerminalScreen::SetRendition(const Rendition& r, std::string& out) {
  if (renditionKnown_ && r == rendition_) return;
  const Rendition& c = rendition_;
  bool reset = !renditionKnown_ || (c.bold && !r.bold) || (c.blink && !r.blink) || (c.standout && !r.standout) ||
               (c.underline && !r.underline) || (r.fg < 0 && c.fg >= 0) || (r.bg < 0 && c.bg >= 0);
  Rendition now = rendition_;
  // Each change as the terminal's own string; where all of them are SGR
  // sequences they go as one, their parameters joined.
  std::string separate, joined, text;
  bool join = true;
  auto add = [&](const std::string& piece) {
    if (piece.empty()) return;
    separate += piece;
    if (join && IsSgr(piece))
      JoinSgr(piece, joined);
    else
      join = false;
  };
  auto emitted = [&](const std::string& capability) -> const std::string& {
    text.clear();
    Emit(capability, text);
    return text;
  };
  if (reset) {
    if (!renditionKnown_) {
      // The full reset, character set and all, when nothing is known.
      Emit(caps_.exitAttributes, out);
    } else {
      std::string sgr;
      separate = emitted(caps_.exitAttributes);
      if (ResetSgr(separate, sgr))
        JoinSgr(sgr, joined);
      else
        join = false;
    }
    now = Rendition{};
  }
  if (r.bold && !now.bold) add(emitted(caps_.bold));
  if (r.blink && !now.blink) add(emitted(caps_.blink));
  if (r.standout && !now.standout) add(emitted(caps_.standout));
  if (r.underline && !now.underline) add(emitted(caps_.underline));
  if (r.fg >= 0 && r.fg != now.fg) add(Formatted(Param::Foreground, r.fg));
  if (r.bg >= 0 && r.bg != now.bg) add(Formatted(Param::Background, r.bg));
  if (join && !joined.empty())
    out += "\x1b[" + joined + "m";
  else
    out += separate;
  rendition_ = r;
  renditionKnown_ = true;
}

void TerminalScreen::AppendGlyph(const ShownCell& cell, std::string& out) const {
  if (Invisible(cell.attribute, shownMonochrome_))
    out += ' ';
  else
    AppendCp437Utf8(cell.character, out);
}

// The cheapest way along a row from one column to another, the cursor's row
// known. Rewriting the cells in between is a way too, when the terminal
// already shows them in the present attributes.
std::string TerminalScreen::Horizontal(int row, int from, int to) const {
  std::string best;
  bool have = false;
  if (from == to) return best;
  if (!caps_.columnAddress.empty()) KeepShorter(best, have, Formatted(Param::ColumnAddress, to));
  if (to > from) {
    int n = to - from;
    if (!caps_.cursorRight.empty()) KeepShorter(best, have, Formatted(Param::CursorRight, n));
    if (!caps_.cursorRight1.empty() && n <= 4) KeepShorter(best, have, Repeat(caps_.cursorRight1, n));
    if (n <= 8 && renditionKnown_) {
      std::string text;
      bool usable = true;
      for (int c = from; c < to && usable; ++c) {
        const ShownCell& cell = shown_[static_cast<size_t>(row) * Columns + static_cast<size_t>(c)];
        usable = cell.known && RenditionOf(cell.attribute, shownMonochrome_) == rendition_;
        if (usable) AppendGlyph(cell, text);
      }
      if (usable) KeepShorter(best, have, text);
    }
  } else {
    int n = from - to;
    if (!caps_.cursorLeft.empty()) KeepShorter(best, have, Formatted(Param::CursorLeft, n));
    if (!caps_.cursorLeft1.empty() && n <= 4) KeepShorter(best, have, Repeat(caps_.cursorLeft1, n));
  }
  if (!caps_.carriageReturn.empty()) {
    if (to == 0)
      KeepShorter(best, have, caps_.carriageReturn);
    else if (!caps_.cursorRight.empty())
      KeepShorter(best, have, caps_.carriageReturn + Formatted(Param::CursorRight, to));
  }
  if (!have) best = Formatted(Param::CursorAddress, row, to);
  return best;
}

void TerminalScreen::MoveTo(int row, int column, std::string& out) {
  if (cursorKnown_ && row == cursorRow_ && column == cursorColumn_) return;
  std::string best;
  bool have = false;
  if (row == 0 && column == 0 && !caps_.cursorHome.empty())
    KeepShorter(best, have, caps_.cursorHome);
  KeepShorter(best, have, Formatted(Param::CursorAddress, row, column));
  if (cursorKnown_) {
    if (row == cursorRow_)
      KeepShorter(best, have, Horizontal(row, cursorColumn_, column));
    else if (!caps_.rowAddress.empty())
      KeepShorter(best, have, Formatted(Param::RowAddress, row) + Horizontal(row, cursorColumn_, column));
  }
  out += best;
  cursorRow_ = row;
  cursorColumn_ = column;
  cursorKnown_ = true;
}

void TerminalScreen::PlaceCursor(const ScreenImage& image, std::string& out) {
  int rows = std::min(image.rows, rows_);
  int width = std::min(Columns, width_);
  bool shown = image.cursorShown && image.cursorRow < rows && image.cursorColumn < width;
  if (shown) {
    MoveTo(image.cursorRow, image.cursorColumn, out);
    if (visibility_ != Visibility::Shown && !caps_.cursorNormal.empty()) {
      Emit(caps_.cursorNormal, out);
      visibility_ = Visibility::Shown;
    }
  } else if (visibility_ != Visibility::Hidden && !caps_.cursorInvisible.empty()) {
    Emit(caps_.cursorInvisible, out);
    visibility_ = Visibility::Hidden;
  }
}

bool TerminalScreen::Differs(const ScreenImage& image) const {
  if (!renderedKnown_) return true;
  const ScreenImage& r = rendered_;
  if (image.rows != r.rows || image.monochrome != r.monochrome || image.cursorRow != r.cursorRow ||
      image.cursorColumn != r.cursorColumn || image.cursorShown != r.cursorShown)
    return true;
  return std::memcmp(image.cells, renderedCells_.data(), renderedCells_.size()) != 0;
}

void TerminalScreen::Render(const ScreenImage& image, std::string& out) {
  // The same image again sends nothing: every cell and the cursor are as shown.
  if (!Differs(image)) return;
  if (image.monochrome != shownMonochrome_) {
    for (ShownCell& cell : shown_) cell.known = false;
    shownMonochrome_ = image.monochrome;
  }
  const int rows = std::min(image.rows, rows_);
  const int width = std::min(Columns, width_);
  // Writing the bottom-right cell scrolls a terminal that wraps at once.
  const bool guardCorner = caps_.autoMargin && !caps_.eatNewlineGlitch;
  if (noticeRow_ >= 0 && noticeRow_ < rows) {
    bool changed = false;
    for (int column = 0; column < width && !changed; ++column) {
      const uint8_t* pair = image.cells + (static_cast<size_t>(noticeRow_) * Columns + static_cast<size_t>(column)) * 2;
      const ShownCell& cell = shown_[static_cast<size_t>(noticeRow_) * Columns + static_cast<size_t>(column)];
      changed = !cell.known || cell.character != pair[0] || cell.attribute != pair[1];
    }
    if (changed) {
      for (int column = 0; column < Columns; ++column)
        shown_[static_cast<size_t>(noticeRow_) * Columns + static_cast<size_t>(column)].known = false;
      noticeRow_ = -1;
    }
  }
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < width; ++column) {
      const uint8_t* pair = image.cells + (static_cast<size_t>(row) * Columns + static_cast<size_t>(column)) * 2;
      ShownCell& cell = shown_[static_cast<size_t>(row) * Columns + static_cast<size_t>(column)];
      if (cell.known && cell.character == pair[0] && cell.attribute == pair[1]) continue;
      if (guardCorner && row == rows_ - 1 && column == width_ - 1) continue;
      DrawCell(image, row, column, out);
    }
  }
  PlaceCursor(image, out);
  renderedCells_.assign(image.cells, image.cells + static_cast<size_t>(image.rows) * Columns * 2);
  rendered_ = image;
  rendered_.cells = nullptr;  // the copy above is what was rendered
  renderedKnown_ = true;
}

void TerminalScreen::ShowNotice(const ScreenImage& image, int row, const std::string& text, std::string& out) {
  if (row < 0 || row >= rows_ || row >= image.rows) return;
  // Taken as showing the PC's row, so that only a change there draws over it.
  // (Shown at start, when the other rows are unknown and take any mode.)
  shownMonochrome_ = image.monochrome;
  for (int column = 0; column < Columns; ++column) {
    const uint8_t* pair = image.cells + (static_cast<size_t>(row) * Columns + static_cast<size_t>(column)) * 2;
    shown_[static_cast<size_t>(row) * Columns + static_cast<size_t>(column)] = {pair[0], pair[1], true};
  }
  MoveTo(row, 0, out);
  SetRendition(Rendition{}, out);
  // Short of the last column, so that no terminal wraps or scrolls for it.
  std::string shown = text.substr(0, static_cast<size_t>(std::max(0, std::min(width_, Columns) - 1)));
  out += shown;
  cursorColumn_ += static_cast<int>(shown.size());
  noticeRow_ = row;
}

namespace {

// A cell the door left something visible in: a glyph, or a background colour.
bool CellInUse(const uint8_t* pair) {
  const bool blank = pair[0] == 0x00 || pair[0] == ' ' || pair[0] == 0xFF;
  return !blank || (pair[1] & 0x70) != 0;
}

}  // namespace

void TerminalScreen::DrawCell(const ScreenImage& image, int row, int column, std::string& out) {
  const uint8_t* pair = image.cells + (static_cast<size_t>(row) * Columns + static_cast<size_t>(column)) * 2;
  ShownCell& cell = shown_[static_cast<size_t>(row) * Columns + static_cast<size_t>(column)];
  MoveTo(row, column, out);
  SetRendition(RenditionOf(pair[1], image.monochrome), out);
  cell = {pair[0], pair[1], true};
  AppendGlyph(cell, out);
  if (column + 1 >= width_)
    cursorKnown_ = false;  // at the right margin terminals differ on where the cursor is
  else
    ++cursorColumn_;
}

void TerminalScreen::DrawRow(const ScreenImage& image, int row, std::string& out) {
  const bool guardCorner = caps_.autoMargin && !caps_.eatNewlineGlitch;
  for (int column = 0; column < std::min(Columns, width_); ++column)
    if (!guardCorner || row != rows_ - 1 || column != width_ - 1) DrawCell(image, row, column, out);
}

void TerminalScreen::Finish(const ScreenImage& image, std::string& out) {
  int rows = std::min(image.rows, rows_);
  int width = std::min(Columns, width_);
  // A notice of ours is not the door's: its row shows the door's cells again.
  if (noticeRow_ >= 0 && noticeRow_ < rows) DrawRow(image, noticeRow_, out);
  noticeRow_ = -1;
  // Whatever runs next (the shell's prompt) starts on a line of its own,
  // below the door's last text and below the cursor's row when the cursor
  // has left column 1.
  int lowestInUse = -1;
  for (int row = rows - 1; row >= 0 && lowestInUse < 0; --row)
    for (int column = 0; column < width; ++column)
      if (CellInUse(image.cells + (static_cast<size_t>(row) * Columns + static_cast<size_t>(column)) * 2)) {
        lowestInUse = row;
        break;
      }
  const int cursorRow = std::max(image.cursorRow, 0);
  const int nextRow = std::max(lowestInUse + 1, image.cursorColumn > 0 ? cursorRow + 1 : cursorRow);
  if (nextRow < rows_) {
    MoveTo(nextRow, 0, out);
  } else {
    // Below the terminal's last row: it scrolls up one for the new line.
    SetRendition(Rendition{}, out);
    MoveTo(rows_ - 1, 0, out);
    out += "\r\n";
  }
  Emit(caps_.cursorNormal, out);
  visibility_ = Visibility::Shown;
  Emit(caps_.exitAttributes, out);
  rendition_ = Rendition{};
  renderedKnown_ = false;  // the cursor is shown now, whatever the PC's
}

}  // namespace platform::host
