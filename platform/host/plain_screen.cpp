#include "platform/host/plain_screen.h"

#include <algorithm>

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr int Columns = 80;
const char* const LineEnd = "\r\n";

bool Blank(uint8_t c) { return c == ' ' || c == 0 || c == 0xFF; }

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && Blank(static_cast<uint8_t>(text.back()))) text.pop_back();
  return text;
}

std::string Utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) AppendCp437Utf8(c, out);
  return out;
}

}  // namespace

// The row's characters in the window, trailing blanks cut but kept up to
// atLeast cells (where the cursor stands); "" for a row with no text.
std::string PlainScreen::RowText(const ScreenImage& image, const WindowRows& window, int row, int atLeast) const {
  std::string text;
  const uint8_t* cells = image.cells + static_cast<size_t>(row) * Columns * 2;
  for (int column = window.left; column <= window.right; ++column) text += static_cast<char>(cells[(column - 1) * 2]);
  size_t end = text.size();
  while (end > 0 && Blank(static_cast<uint8_t>(text[end - 1]))) --end;
  if (end == 0) return {};
  end = std::max(end, std::min(text.size(), static_cast<size_t>(std::max(atLeast, 0))));
  return text.substr(0, end);
}

void PlainScreen::UpdateLine(const std::string& text, std::string& out) {
  if (text.compare(0, lineText_.size(), lineText_) == 0 && text.size() >= lineText_.size()) {
    out += Utf8(text.substr(lineText_.size()));  // typed on: append
  } else if (lineText_.compare(0, text.size(), text) == 0 &&
             std::all_of(lineText_.begin() + static_cast<long>(text.size()), lineText_.end(),
                         [](char c) { return Blank(static_cast<uint8_t>(c)); })) {
    out += "\r" + Utf8(text);  // only blanks after the cursor went: the cursor back to its place
  } else {
    // Rubbed out or rewritten: the whole line again, blanks over what is gone.
    out += "\r" + Utf8(text);
    if (lineText_.size() > text.size()) out += std::string(lineText_.size() - text.size(), ' ') + "\r" + Utf8(text);
  }
  lineText_ = text;
}

void PlainScreen::Render(const ScreenImage& image, const WindowRows& window, uint32_t scrolls, std::string& out) {
  const int rows = image.rows;
  if (!started_) {
    started_ = true;
    scrolls_ = scrolls;
  }
  printed_.resize(static_cast<size_t>(rows));
  done_.resize(static_cast<size_t>(rows), false);
  const int top = std::clamp(window.top - 1, 0, rows - 1);
  const int bottom = std::clamp(window.bottom - 1, top, rows - 1);

  // The window scrolled: what was printed moves up with the text.
  uint32_t moved = scrolls - scrolls_;
  scrolls_ = scrolls;
  if (moved > 0) {
    int k = static_cast<int>(std::min<uint32_t>(moved, static_cast<uint32_t>(bottom - top + 1)));
    for (int r = top; r <= bottom; ++r) {
      bool from = r + k <= bottom;
      printed_[static_cast<size_t>(r)] = from ? printed_[static_cast<size_t>(r + k)] : std::string();
      done_[static_cast<size_t>(r)] = from && done_[static_cast<size_t>(r + k)];
    }
    if (lineRow_ >= top && lineRow_ <= bottom) {
      lineRow_ -= k;
      if (lineRow_ < top) {
        out += LineEnd;  // it left the window as it was shown
        lineRow_ = -1;
      }
    }
  }

  auto endLine = [&] {
    if (lineRow_ < 0) return;
    out += LineEnd;
    printed_[static_cast<size_t>(lineRow_)] = WithoutTrailingBlanks(lineText_);
    done_[static_cast<size_t>(lineRow_)] = true;
    lineRow_ = -1;
  };
  // Blank rows are printed only where text follows them, so a cleared
  // screen prints nothing and an empty line between two texts shows.
  std::vector<int> blanks;
  auto printBlanks = [&] {
    for (int r : blanks) {
      out += LineEnd;
      printed_[static_cast<size_t>(r)].clear();
      done_[static_cast<size_t>(r)] = true;
    }
    blanks.clear();
  };

  const int cursorRow = image.cursorRow;
  const int lastDone = std::min(cursorRow - 1, bottom);
  // Rows above the cursor are done: each is printed once, as it stands.
  for (int r = top; r <= lastDone; ++r) {
    std::string text = RowText(image, window, r, 0);
    const size_t i = static_cast<size_t>(r);
    if (r == lineRow_) {
      if (!text.empty()) printBlanks();
      UpdateLine(text, out);
      endLine();
      continue;
    }
    if (done_[i] && printed_[i] == text) {
      blanks.clear();
      continue;
    }
    if (text.empty()) {
      done_[i] = false;
      blanks.push_back(r);
      continue;
    }
    if (lineRow_ > r) endLine();  // the door went back above the line being shown
    printBlanks();
    out += Utf8(text) + LineEnd;
    printed_[i] = text;
    done_[i] = true;
  }

  // Rows not reached yet that are blank (a cleared screen) take new text as new.
  for (int r = std::max(cursorRow, top); r <= bottom; ++r) {
    if (r != lineRow_ && RowText(image, window, r, 0).empty()) {
      done_[static_cast<size_t>(r)] = false;
      printed_[static_cast<size_t>(r)].clear();
    }
  }

  // The cursor's row, kept up to date in place.
  if (cursorRow < top || cursorRow > bottom) return;
  const size_t i = static_cast<size_t>(cursorRow);
  std::string text = RowText(image, window, cursorRow, image.cursorColumn - (window.left - 1));
  if (lineRow_ == cursorRow) {
    UpdateLine(text, out);
    return;
  }
  endLine();
  if (text.empty() || (done_[i] && RowText(image, window, cursorRow, 0) == printed_[i])) return;
  printBlanks();
  lineRow_ = cursorRow;
  lineText_.clear();
  UpdateLine(text, out);
  done_[i] = false;
}

void PlainScreen::Finish(std::string& out) {
  if (lineRow_ >= 0) out += LineEnd;
  lineRow_ = -1;
  lineText_.clear();
}

}  // namespace platform::host
