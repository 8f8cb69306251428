#pragma once
// Which character set a caller's terminal shows, found before the logo on a
// line with charset=auto: from what its telnet client says, else from the
// terminal itself. The probe writes a character that is three bytes in UTF-8
// and one cell wide between two cursor-position requests: a UTF-8 terminal
// moves one column, a terminal of one byte a character three. The answers
// are taken out of the caller's bytes, never passed on as keys, and the
// probe is rubbed out again.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/lines/line_charset.h"
#include "platform/pc/uart_line.h"

namespace platform::host {

struct TelnetHeard;

class CursorProbe {
 public:
  // How many answers the probe asks for.
  static constexpr int Requests = 2;

  // The probe's bytes for the caller, appended to wire.
  static void Ask(std::string& wire);

  // The caller's bytes: the probe's answers are taken out, everything else
  // is appended to kept, in order. The start of what may be an answer is
  // held until the rest comes (or Release).
  void Take(const LineByte* bytes, size_t count, std::vector<LineByte>& kept);
  // The bytes held as the start of an answer, appended to kept.
  void Release(std::vector<LineByte>& kept);
  bool Holds() const { return !held_.empty(); }
  // Answers are still to come.
  bool Outstanding() const { return answers_ < Requests; }

  enum class Verdict : uint8_t { NoAnswer, Utf8, SingleByte };
  Verdict Judge() const;
  // Columns the probe's character took, when both answers came on one row.
  int Cells() const;
  // Rubs the probe's character out where it stands (the cursor goes back
  // to where it was), appended to wire.
  void Erase(std::string& wire) const;

 private:
  void Byte(LineByte b, std::vector<LineByte>& kept);

  enum class State : uint8_t { Ground, Escape, Report };
  State state_ = State::Ground;
  std::vector<LineByte> held_;
  unsigned number_[2] = {0, 0};
  int digits_[2] = {0, 0};
  int field_ = 0;

  int answers_ = 0;
  unsigned row_[Requests] = {0, 0}, column_[Requests] = {0, 0};
};

// The character set settled on, and why, for the sysop's terminal.
struct CharsetChoice {
  LineCharset charset = LineCharset::Cp437;
  std::string why;
};

// What the client said when it names a character set wins, then the
// probe's answer; with neither, code page 437. heard is nullptr without
// telnet questions.
CharsetChoice ChooseCharset(const TelnetHeard* heard, const CursorProbe& probe);

// The character set a name stands for ("UTF-8", "utf8", "IBM437", a
// locale "en_US.UTF-8@euro"); false for any other.
bool CharsetNamed(const std::string& name, LineCharset& charset);

}  // namespace platform::host
