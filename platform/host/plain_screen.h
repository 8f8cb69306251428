#pragma once
// The PC's screen on a terminal that cannot address the cursor (TERM=dumb, a
// terminal without a terminfo entry): the text of the local window as lines,
// the way a teletype would show the session. A line is printed when the
// door's cursor leaves it or it scrolls up; the line the cursor is on is kept
// up to date in place (new characters appended, or the line rewritten after a
// carriage return), so a prompt and the keys echoed at it show as typed. The
// status panel, outside the window, is not shown.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/terminal_screen.h"

namespace platform::host {

// The local window, 1-based and inclusive, as the console holds it.
struct WindowRows {
  int left = 1, top = 1, right = 80, bottom = 25;
};

class PlainScreen {
 public:
  // Sends what changed since the last call. scrolls counts every scroll of
  // the window so far, so that text that moved up is told from new text.
  void Render(const ScreenImage& image, const WindowRows& window, uint32_t scrolls, std::string& out);
  // At the end: the line the cursor is on is ended, so the shell starts on
  // a line of its own.
  void Finish(std::string& out);

 private:
  std::string RowText(const ScreenImage& image, const WindowRows& window, int row, int atLeast) const;
  void UpdateLine(const std::string& text, std::string& out);

  bool started_ = false;
  uint32_t scrolls_ = 0;
  // Per screen row (0-based): whether it has been printed, and as what
  // (code page 437, one byte a cell).
  std::vector<std::string> printed_;
  std::vector<bool> done_;
  int lineRow_ = -1;      // the row the terminal's current line shows
  std::string lineText_;  // what the current line shows
};

}  // namespace platform::host
