#pragma once
// Code page 437 as the sysop's terminal shows it: the glyph of every byte,
// the control range and 7Fh included, as on a PC's text screen.

#include <cstdint>
#include <string>

namespace platform::host {

// The Unicode code point shown for a byte; 00h shows as a blank.
char32_t Cp437Glyph(uint8_t byte);

// Appends the UTF-8 form of the byte's glyph.
void AppendCp437Utf8(uint8_t byte, std::string& out);

// The UTF-8 bytes of the glyph, at most 3.
int Cp437Utf8Length(uint8_t byte);

// The byte whose glyph is the code point: ASCII as it stands, the letters and
// signs of 80h to FFh from their glyphs; false for anything else, the glyphs
// of the control range included (typing one must not send a control code).
bool Cp437FromCodePoint(char32_t codePoint, uint8_t& byte);

// Text in code page 437 as UTF-8 for a terminal or log: CR, LF and TAB pass as
// they are, every other byte becomes its glyph.
std::string Cp437TextToUtf8(const std::string& text);

}  // namespace platform::host
