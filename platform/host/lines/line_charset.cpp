#include "platform/host/lines/line_charset.h"

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr uint8_t Backspace = 0x08;
constexpr uint8_t Delete = 0x7F;
constexpr uint8_t Unknown = '?';

// The UTF-8 of the glyphs of 80h to FFh (two or three bytes each), made
// once from the sysop's terminal's table.
struct HighGlyphs {
  char bytes[128][3];
  uint8_t length[128];
  HighGlyphs() {
    for (int i = 0; i < 128; ++i) {
      std::string utf8;
      AppendCp437Utf8(static_cast<uint8_t>(0x80 + i), utf8);
      length[i] = static_cast<uint8_t>(utf8.size());
      for (size_t k = 0; k < utf8.size(); ++k) bytes[i][k] = utf8[k];
    }
  }
};

const HighGlyphs& Glyphs() {
  static const HighGlyphs glyphs;
  return glyphs;
}

}  // namespace

const char* LineCharsetName(LineCharset charset) {
  switch (charset) {
    case LineCharset::Cp437: return "cp437";
    case LineCharset::Utf8: return "utf8";
    case LineCharset::Auto: return "auto";
  }
  return "cp437";
}

void CharsetStage::ToCaller(const uint8_t* bytes, size_t count, std::string& wire) const {
  if (charset_ != LineCharset::Utf8) {
    wire.append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  const HighGlyphs& glyphs = Glyphs();
  size_t i = 0;
  while (i < count) {
    // Runs below 80h, most of what the door sends, go in one piece.
    size_t start = i;
    while (i < count && bytes[i] < 0x80) ++i;
    wire.append(reinterpret_cast<const char*>(bytes) + start, i - start);
    for (; i < count && bytes[i] >= 0x80; ++i) {
      const int k = bytes[i] - 0x80;
      wire.append(glyphs.bytes[k], glyphs.length[k]);
    }
  }
}

void CharsetStage::FromCaller(const LineByte* bytes, size_t count, std::vector<LineByte>& door) {
  for (size_t i = 0; i < count; ++i) {
    LineByte b = bytes[i];
    if (charset_ == LineCharset::Utf8 && (needed_ > 0 || b.value >= 0x80)) {
      Decode(b, door);
      continue;
    }
    if (b.value == Delete && delete_ == LineDelete::AsBackspace) b.value = Backspace;
    door.push_back(b);
  }
}

void CharsetStage::Broken(std::vector<LineByte>& door) {
  door.push_back(LineByte{Unknown, errors_});
  needed_ = 0;
  errors_ = 0;
}

void CharsetStage::Decode(LineByte b, std::vector<LineByte>& door) {
  const uint8_t c = b.value;
  if (needed_ > 0) {
    if (c < nextLow_ || c > nextHigh_) {
      // The sequence ends short: it counts as one unknown character and
      // this byte starts afresh.
      Broken(door);
      FromCaller(&b, 1, door);
      return;
    }
    codePoint_ = (codePoint_ << 6) | (c & 0x3F);
    errors_ |= b.errors;
    nextLow_ = 0x80;
    nextHigh_ = 0xBF;
    if (--needed_ > 0) return;
    uint8_t cp437 = Unknown;
    if (!Cp437FromCodePoint(codePoint_, cp437)) cp437 = Unknown;
    door.push_back(LineByte{cp437, errors_});
    errors_ = 0;
    return;
  }
  errors_ = b.errors;
  nextLow_ = 0x80;
  nextHigh_ = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed_ = 1;
    codePoint_ = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed_ = 2;
    codePoint_ = c & 0x0F;
    if (c == 0xE0) nextLow_ = 0xA0;   // below: overlong
    if (c == 0xED) nextHigh_ = 0x9F;  // above: surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed_ = 3;
    codePoint_ = c & 0x07;
    if (c == 0xF0) nextLow_ = 0x90;   // below: overlong
    if (c == 0xF4) nextHigh_ = 0x8F;  // above: past 10FFFFh
  } else {
    // A continuation byte alone, C0h, C1h, F5h to FFh.
    Broken(door);
  }
}

}  // namespace platform::host
