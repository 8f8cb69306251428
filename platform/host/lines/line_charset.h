#pragma once
// The character set of a caller's terminal, as a modem or a BBS's telnet
// front end would mend it: the door speaks code page 437 and rubs out with
// BS; a terminal today shows UTF-8 and sends DEL for Backspace. The stage
// sits on the line side, so the UART, the rings and the capture file keep
// the door's own bytes.
//
// Out: on a UTF-8 line the bytes 80h to FFh leave as the UTF-8 of their
// glyphs; everything below 80h (text, CR, LF, BS, BEL, ESC sequences, the
// other controls and 7Fh) stays itself. In: DEL arrives as BS unless the
// line keeps it; UTF-8 arrives as code page 437, a character without a form
// there as "?", a broken sequence as "?" without taking the bytes after it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/uart_line.h"

namespace platform::host {

// What the caller's terminal shows; Auto asks it at connect (charset_probe).
enum class LineCharset : uint8_t { Cp437, Utf8, Auto };
// What a DEL from the caller becomes.
enum class LineDelete : uint8_t { AsBackspace, Kept };

// The setting's name of a character set: "cp437", "utf8", "auto".
const char* LineCharsetName(LineCharset charset);

class CharsetStage {
 public:
  // The character set must be Cp437 or Utf8; Auto is settled before use.
  explicit CharsetStage(LineCharset charset = LineCharset::Cp437, LineDelete del = LineDelete::AsBackspace)
      : charset_(charset), delete_(del) {}

  LineCharset Charset() const { return charset_; }
  void SetCharset(LineCharset charset) { charset_ = charset; }
  // The door's bytes change on their way out.
  bool TranslatesOutput() const { return charset_ == LineCharset::Utf8; }

  // The door's bytes as the caller's terminal takes them, appended to wire.
  void ToCaller(const uint8_t* bytes, size_t count, std::string& wire) const;
  // The caller's characters as the door takes them, appended to door. A
  // UTF-8 sequence may be split anywhere between two calls: its first bytes
  // wait here for the rest. A character keeps the receive errors of every
  // byte it was made of.
  void FromCaller(const LineByte* bytes, size_t count, std::vector<LineByte>& door);

 private:
  void Decode(LineByte byte, std::vector<LineByte>& door);
  void Broken(std::vector<LineByte>& door);

  LineCharset charset_;
  LineDelete delete_;
  // A UTF-8 sequence begun: its bits so far, the bytes still to come, the
  // range the next one must lie in (narrower after some leads, so that
  // overlong forms, surrogates and code points past 10FFFFh break).
  char32_t codePoint_ = 0;
  int needed_ = 0;
  uint8_t nextLow_ = 0x80, nextHigh_ = 0xBF;
  uint8_t errors_ = 0;
};

}  // namespace platform::host
