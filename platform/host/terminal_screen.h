#pragma once
// Draws the PC's text screen on the sysop's terminal through its terminfo
// entry. It keeps a copy of what the terminal shows and sends only the cells
// that changed, moving the cursor the cheapest way the terminal offers.
// Output goes into a string; the caller writes it to the terminal.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::host {

// What the renderer uses of a terminfo entry; copied out of it so that the
// entry may be freed. Strings are empty when the terminal lacks them.
struct TerminalCaps {
  std::string cursorAddress, columnAddress, rowAddress;       // cup hpa vpa
  std::string cursorRight, cursorLeft, cursorRight1, cursorLeft1;  // cuf cub cuf1 cub1
  std::string carriageReturn, cursorHome, clearScreen;        // cr home clear
  std::string exitAttributes, foreground, background;         // sgr0 setaf setab
  std::string bold, blink, standout, underline;                // bold blink smso smul
  std::string cursorInvisible, cursorNormal, bellText;            // civis cnorm bel
  int colours = 0;
  bool autoMargin = false, eatNewlineGlitch = false;          // am xenl

  bool CanDraw() const { return !cursorAddress.empty(); }
};

// Reads the entry of the terminal set up by setupterm().
TerminalCaps LoadTerminalCaps();
// Reads the terminfo entry of the named terminal type, leaving the current
// entry as it was; false when there is no such entry.
bool LoadTerminalCapsFor(const char* term, TerminalCaps& caps);

// The PC's screen as it stands: 80 columns of (character, attribute) pairs.
struct ScreenImage {
  const uint8_t* cells = nullptr;
  int rows = 25;
  bool monochrome = false;  // mode 7: attributes as an MDA shows them
  int cursorRow = 0, cursorColumn = 0;  // 0-based
  bool cursorShown = true;
};

class TerminalScreen {
 public:
  explicit TerminalScreen(TerminalCaps caps);

  // The terminal's size; what it shows is then unknown.
  void Resize(int rows, int width);
  // Clears the terminal once: it then shows blanks in its own colours, the
  // cursor at the top-left.
  void Clear(std::string& out);
  // Forgets what the terminal shows, so the next Render draws every cell.
  void Invalidate();
  // Sends what changed since the last Render, then puts the terminal's cursor
  // where the PC's is, shown or hidden as the PC's.
  void Render(const ScreenImage& image, std::string& out);
  // Whether a Render of the image would send anything: it differs from the
  // image last rendered, or what the terminal shows is unknown since. One
  // comparison of the whole image, cheap enough for every idle wake.
  bool Differs(const ScreenImage& image) const;
  // At the end: a notice taken away, the cursor at the start of a line of
  // its own below the door's last text (the terminal scrolls for it when that
  // is past its last row), visible, attributes reset.
  void Finish(const ScreenImage& image, std::string& out);
  // A line of text of our own (ASCII, cut to the terminal's width) on the
  // terminal's row, over what the PC's screen shows there now. It stays until
  // the PC's screen puts something else on that row, which is then drawn
  // whole over it.
  void ShowNotice(const ScreenImage& image, int row, const std::string& text, std::string& out);

  const TerminalCaps& Caps() const { return caps_; }

 private:
  struct Rendition {
    int fg = -1, bg = -1;  // terminal colour numbers, -1 the terminal's default
    bool bold = false, blink = false, standout = false, underline = false;
    bool operator==(const Rendition&) const = default;
  };
  struct ShownCell {
    uint8_t character = 0, attribute = 0;
    bool known = false;
  };

  // The terminal's strings that take parameters.
  enum class Param : uint8_t {
    Foreground, Background, ColumnAddress, RowAddress, CursorRight, CursorLeft, CursorAddress
  };
  const std::string& Capability(Param which) const;
  // The string formatted with these parameters (tiparm, then its padding):
  // once for each, as a redraw asks for the same few again and again.
  std::string Formatted(Param which, int a, int b = 0) const;

  Rendition RenditionOf(uint8_t attribute, bool monochrome) const;
  bool Invisible(uint8_t attribute, bool monochrome) const;
  void SetRendition(const Rendition& r, std::string& out);
  void MoveTo(int row, int column, std::string& out);
  std::string Horizontal(int row, int from, int to) const;
  void AppendGlyph(const ShownCell& cell, std::string& out) const;
  void PlaceCursor(const ScreenImage& image, std::string& out);
  // The image's cell, or every cell of its row, whatever the terminal shows.
  void DrawCell(const ScreenImage& image, int row, int column, std::string& out);
  void DrawRow(const ScreenImage& image, int row, std::string& out);

  TerminalCaps caps_;
  int rows_ = 25, width_ = 80;
  std::vector<ShownCell> shown_;  // 80 columns by rows_
  bool shownMonochrome_ = false;
  int cursorRow_ = 0, cursorColumn_ = 0;
  bool cursorKnown_ = false;
  Rendition rendition_;
  bool renditionKnown_ = false;
  enum class Visibility { Unknown, Shown, Hidden } visibility_ = Visibility::Unknown;
  // The image last rendered, cells copied, while the terminal still shows it.
  std::vector<uint8_t> renderedCells_;
  ScreenImage rendered_;
  bool renderedKnown_ = false;
  int noticeRow_ = -1;  // the row a notice stands on, -1 none
  mutable std::unordered_map<uint64_t, std::string> formatted_;  // by Param and parameters
};

}  // namespace platform::host
