#include "platform/host/lines/charset_probe.h"

#include <cctype>

#include "platform/host/lines/telnet_layer.h"

namespace platform::host {

namespace {

constexpr uint8_t Esc = 0x1B;
// U+1EA0, three bytes in UTF-8 (E1 BA A0) and one cell wide everywhere. On
// a terminal of one byte each of them is printable: none falls in 80h to
// 9Fh, which such a terminal may take as a control (a string start that
// would swallow the request behind it).
constexpr char ProbeCharacter[] = "\xE1\xBA\xA0";
constexpr char PositionRequest[] = "\x1B[6n";
// A report is ESC [ row ; column R; longer ones are no answer of ours.
constexpr int MostDigits = 4;

std::string Position(unsigned row, unsigned column) {
  return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// A text of the caller's, fit for the sysop's terminal: printable ASCII,
// anything else as "?", cut short.
std::string Shown(const std::string& text) {
  constexpr size_t Most = 40;
  std::string shown;
  for (unsigned char c : text.substr(0, Most)) shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  if (text.size() > Most) shown += "...";
  return shown;
}

std::string Folded(const std::string& name) {
  std::string folded;
  for (unsigned char c : name)
    if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(c));
  return folded;
}

}  // namespace

void CursorProbe::Ask(std::string& wire) {
  wire += PositionRequest;
  wire += ProbeCharacter;
  wire += PositionRequest;
}

void CursorProbe::Take(const LineByte* bytes, size_t count, std::vector<LineByte>& kept) {
  for (size_t i = 0; i < count; ++i) Byte(bytes[i], kept);
}

void CursorProbe::Release(std::vector<LineByte>& kept) {
  kept.insert(kept.end(), held_.begin(), held_.end());
  held_.clear();
  state_ = State::Ground;
}

void CursorProbe::Byte(LineByte b, std::vector<LineByte>& kept) {
  if (!Outstanding() && state_ == State::Ground) {
    kept.push_back(b);
    return;
  }
  switch (state_) {
    case State::Ground:
      if (b.value == Esc) {
        held_.push_back(b);
        state_ = State::Escape;
      } else {
        kept.push_back(b);
      }
      return;
    case State::Escape:
      if (b.value == '[') {
        held_.push_back(b);
        state_ = State::Report;
        field_ = 0;
        number_[0] = number_[1] = 0;
        digits_[0] = digits_[1] = 0;
        return;
      }
      break;
    case State::Report:
      if (b.value >= '0' && b.value <= '9' && digits_[field_] < MostDigits) {
        held_.push_back(b);
        number_[field_] = number_[field_] * 10 + (b.value - '0');
        ++digits_[field_];
        return;
      }
      if (b.value == ';' && field_ == 0 && digits_[0] > 0) {
        held_.push_back(b);
        field_ = 1;
        return;
      }
      if (b.value == 'R' && field_ == 1 && digits_[1] > 0) {
        row_[answers_] = number_[0];
        column_[answers_] = number_[1];
        ++answers_;
        held_.clear();
        state_ = State::Ground;
        return;
      }
      break;
  }
  // Not an answer after all: what was held is the caller's, and this byte
  // is looked at afresh.
  Release(kept);
  Byte(b, kept);
}

CursorProbe::Verdict CursorProbe::Judge() const {
  if (answers_ < Requests) return Verdict::NoAnswer;
  return Cells() == 1 ? Verdict::Utf8 : Verdict::SingleByte;
}

int CursorProbe::Cells() const {
  if (answers_ < Requests || row_[0] != row_[1]) return -1;
  return static_cast<int>(column_[1]) - static_cast<int>(column_[0]);
}

void CursorProbe::Erase(std::string& wire) const {
  if (answers_ < Requests) {
    // Nowhere known: back over the three cells a terminal of one byte drew
    // (from the first column, a UTF-8 terminal's one is covered too).
    wire += "\b\b\b   \b\b\b";
    return;
  }
  int cells = Cells();
  if (cells < 1) cells = 3;  // wrapped to the next row
  wire += Position(row_[0], column_[0]);
  wire.append(static_cast<size_t>(cells), ' ');
  wire += Position(row_[0], column_[0]);
}

bool CharsetNamed(const std::string& name, LineCharset& charset) {
  // A locale names its set after the dot, before any modifier.
  std::string set = name;
  size_t dot = set.find('.');
  if (dot != std::string::npos) set = set.substr(dot + 1);
  set = set.substr(0, set.find('@'));
  const std::string folded = Folded(set);
  if (folded == "utf8") {
    charset = LineCharset::Utf8;
    return true;
  }
  if (folded == "cp437" || folded == "ibm437" || folded == "437") {
    charset = LineCharset::Cp437;
    return true;
  }
  return false;
}

CharsetChoice ChooseCharset(const TelnetHeard* heard, const CursorProbe& probe) {
  CharsetChoice choice;
  std::string terminal;
  if (heard != nullptr) {
    if (!heard->terminalTypeName.empty()) terminal = "; terminal type " + Shown(heard->terminalTypeName);
    if (heard->charset == TelnetHeard::Answer::Given && CharsetNamed(heard->charsetName, choice.charset)) {
      choice.why = "the caller's telnet client chose " + Shown(heard->charsetName) + terminal;
      return choice;
    }
    // The locale's character type as a program of the caller's would see it.
    struct Variable {
      const char* name;
      const std::string& value;
    };
    for (const Variable& v :
         {Variable{"LC_ALL", heard->lcAll}, Variable{"LC_CTYPE", heard->lcCtype}, Variable{"LANG", heard->lang}}) {
      if (v.value.empty()) continue;
      if (CharsetNamed(v.value, choice.charset)) {
        choice.why = std::string("the caller's telnet client said ") + v.name + "=" + Shown(v.value) + terminal;
        return choice;
      }
      break;
    }
    if (heard->terminalType == TelnetHeard::Answer::Given) {
      std::string folded = Folded(heard->terminalTypeName);
      if (folded.find("utf8") != std::string::npos) {
        choice.charset = LineCharset::Utf8;
        choice.why = "the caller's terminal type names it" + terminal;
        return choice;
      }
    }
  }
  switch (probe.Judge()) {
    case CursorProbe::Verdict::Utf8:
      choice.charset = LineCharset::Utf8;
      choice.why = "the caller's terminal drew a three-byte UTF-8 character in one cell" + terminal;
      break;
    case CursorProbe::Verdict::SingleByte:
      choice.charset = LineCharset::Cp437;
      choice.why = "the caller's terminal drew a three-byte UTF-8 character in " +
                   (probe.Cells() < 0 ? std::string("more than one cell") : std::to_string(probe.Cells()) + " cells") +
                   terminal;
      break;
    case CursorProbe::Verdict::NoAnswer:
      choice.charset = LineCharset::Cp437;
      choice.why = "no answer from the caller's terminal" + terminal;
      break;
  }
  return choice;
}

}  // namespace platform::host
