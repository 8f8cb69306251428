#include "platform/host/key_decoder.h"

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr unsigned ModShift = 1, ModAlt = 2, ModCtrl = 4;

// The PC keys that arrive as escape sequences, with the scan codes the BIOS
// gives them plain, with Shift, Ctrl and Alt.
enum class Named { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete, F1 };

struct Scans {
  uint8_t plain, shift, ctrl, alt;
};

constexpr Scans NavigationScans[] = {
    {scan::Up, scan::Up, 141, 152},           {scan::Down, scan::Down, 145, 160},
    {scan::Right, scan::Right, 116, 157},     {scan::Left, scan::Left, 115, 155},
    {scan::Home, scan::Home, 119, 151},       {scan::End, scan::End, 117, 159},
    {scan::PageUp, scan::PageUp, 132, 153},   {scan::PageDown, scan::PageDown, 118, 161},
    {scan::Insert, scan::Insert, 146, 162},   {scan::Delete, scan::Delete, 147, 163},
};

Scans FunctionScans(int number) {  // F1 is 1
  if (number <= 10) {
    uint8_t i = static_cast<uint8_t>(number - 1);
    return {static_cast<uint8_t>(scan::F1 + i), static_cast<uint8_t>(scan::ShiftF1 + i),
            static_cast<uint8_t>(scan::CtrlF1 + i), static_cast<uint8_t>(scan::AltF1 + i)};
  }
  uint8_t i = static_cast<uint8_t>(number - 11);
  return {static_cast<uint8_t>(scan::F11 + i), static_cast<uint8_t>(scan::ShiftF11 + i),
          static_cast<uint8_t>(scan::CtrlF11 + i), static_cast<uint8_t>(scan::AltF11 + i)};
}

// Alt wins over Ctrl, Ctrl over Shift, as on the PC keyboard.
KeyPair Extended(const Scans& s, unsigned mods) {
  uint8_t code = (mods & ModAlt) ? s.alt : (mods & ModCtrl) ? s.ctrl : (mods & ModShift) ? s.shift : s.plain;
  return {0, code};
}

KeyPair NavigationKey(Named key, unsigned mods) { return Extended(NavigationScans[static_cast<int>(key)], mods); }

// The final letters of the cursor keys, alike after CSI and SS3: A to D, H
// and F with the sequence's modifiers, and rxvt's a to d, which stand for a
// modifier of their own.
bool CursorKey(char final, unsigned mods, unsigned lowerMods, KeyPair& key) {
  switch (final) {
    case 'A': key = NavigationKey(Named::Up, mods); return true;
    case 'B': key = NavigationKey(Named::Down, mods); return true;
    case 'C': key = NavigationKey(Named::Right, mods); return true;
    case 'D': key = NavigationKey(Named::Left, mods); return true;
    case 'H': key = NavigationKey(Named::Home, mods); return true;
    case 'F': key = NavigationKey(Named::End, mods); return true;
    case 'a': key = NavigationKey(Named::Up, lowerMods); return true;
    case 'b': key = NavigationKey(Named::Down, lowerMods); return true;
    case 'c': key = NavigationKey(Named::Right, lowerMods); return true;
    case 'd': key = NavigationKey(Named::Left, lowerMods); return true;
    default: return false;
  }
}
KeyPair FunctionKey(int number, unsigned mods) { return Extended(FunctionScans(number), mods); }

// The modifier parameter of xterm's forms: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
unsigned Modifiers(int parameter) {
  if (parameter <= 1) return 0;
  unsigned bits = static_cast<unsigned>(parameter - 1);
  unsigned mods = bits & (ModShift | ModAlt | ModCtrl);
  if (bits & 8) mods |= ModAlt;
  return mods;
}

constexpr uint8_t LetterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The character and scan code the BIOS gives a plain or Ctrl key.
KeyPair CharacterKey(uint8_t c) {
  switch (c) {
    case 0: return {0, 3};  // Ctrl-2: an extended key
    case 8:
    case 0x7F: return {8, scan::Backspace};
    case 9: return {9, scan::Tab};
    case 13: return {13, scan::Enter};
    case 27: return {27, scan::Escape};
    case 0x1C: return {c, 43};
    case 0x1D: return {c, 27};
    case 0x1E: return {c, 7};
    case 0x1F: return {c, 12};
    default: break;
  }
  if (c <= 26) return {c, LetterScans[c - 1]};
  return {c, 0};
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Parameters of a CSI body before its final byte: numbers separated by ';'
// (a ':' sub-parameter keeps only its first part). False for a private form
// (a leading < = > ?) or one with intermediate bytes, which no key sends.
bool Parameters(const std::string& body, std::vector<int>& out) {
  out.assign(1, 0);
  bool sub = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      if (!sub && out.back() < 100000) out.back() = out.back() * 10 + (c - '0');
    } else if (c == ';') {
      out.push_back(0);
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else {
      return false;
    }
  }
  return true;
}

// A key given by its character code and modifiers (CSI u and xterm's
// modifyOtherKeys form).
bool CodedKey(int code, unsigned mods, KeyPair& key) {
  if (code <= 0 || code > 0x10FFFF) return false;
  if (mods & ModAlt) {
    if (code == 13) { key = {0, scan::Enter}; return true; }
    if (code == 8 || code == 127) { key = {0, scan::Backspace}; return true; }
    if (code < 128) {
      uint8_t s = AltScanCode(static_cast<uint8_t>(code));
      if (s != 0) { key = {0, s}; return true; }
    }
    return false;
  }
  if ((mods & ModCtrl) && code < 128) {
    char c = static_cast<char>(code);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '@' && c <= '_') { key = CharacterKey(static_cast<uint8_t>(c - '@')); return true; }
  }
  uint8_t byte;
  if (code >= 0x80 && code < 0xA0) return false;
  if (!Cp437FromCodePoint(static_cast<char32_t>(code), byte)) return false;
  key = CharacterKey(byte);
  return true;
}

}  // namespace

uint8_t AltScanCode(uint8_t c) {
  if (c >= 'a' && c <= 'z') return LetterScans[c - 'a'];
  if (c >= 'A' && c <= 'Z') return LetterScans[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  switch (c) {
    case '0': return 129;
    case '-': return 130;
    case '=': return 131;
    case '[': return 26;
    case ']': return 27;
    case ';': return 39;
    case '\'': return 40;
    case '`': return 41;
    case '\\': return 43;
    case ',': return 51;
    case '.': return 52;
    case '/': return 53;
    default: return 0;
  }
}

void KeyDecoder::AddSequence(const std::string& sequence, KeyPair key) {
  if (sequence.size() < 2 || sequence[0] != '\x1b' || sequence.size() > MaxSequence) return;
  for (auto& entry : table_)
    if (entry.first == sequence) return;  // the first meaning given stands
  table_.emplace_back(sequence, key);
}

uint64_t KeyDecoder::DeadlineMs() const {
  if (state_ == State::Escape) return lastByteMs_ + LoneEscapeMs;
  if ((state_ == State::Csi || state_ == State::Ss3) && sequence_.size() == 2) return lastByteMs_ + LoneEscapeMs;
  return lastByteMs_ + SequenceMs;
}

void KeyDecoder::Feed(uint8_t byte, uint64_t nowMs) {
  Expire(nowMs);
  lastByteMs_ = nowMs;
  switch (state_) {
    case State::Ground: Ground(byte); break;
    case State::Escape: Escape(byte); break;
    case State::Csi:
    case State::LinuxFunction: Csi(byte); break;
    case State::Ss3: Ss3(byte); break;
    case State::Utf8: Utf8(byte); break;
  }
}

void KeyDecoder::Expire(uint64_t nowMs) {
  if (Pending() && nowMs >= DeadlineMs()) Abandon();
}

void KeyDecoder::Flush() {
  if (Pending()) Abandon();
}

bool KeyDecoder::TakeKey(KeyPair& key) {
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

void KeyDecoder::Push(KeyPair key) {
  if (keys_.size() < MaxKeys) keys_.push_back(key);
}

void KeyDecoder::PushCharacter(uint8_t byte) { Push(CharacterKey(byte)); }

void KeyDecoder::Ground(uint8_t byte) {
  if (byte == 0x1B) {
    state_ = State::Escape;
    sequence_.assign(1, '\x1b');
    overflowed_ = false;
    return;
  }
  if (byte < 0x80) {
    PushCharacter(byte);
    return;
  }
  int need = (byte >= 0xC2 && byte <= 0xDF) ? 1 : (byte >= 0xE0 && byte <= 0xEF) ? 2 : (byte >= 0xF0 && byte <= 0xF4) ? 3 : 0;
  if (need == 0) {
    PushCharacter(byte);  // not UTF-8: a byte of code page 437 as it stands
    return;
  }
  state_ = State::Utf8;
  utf8Bytes_[0] = byte;
  utf8Have_ = 1;
  utf8Need_ = need;
}

void KeyDecoder::Escape(uint8_t byte) {
  if (byte == '[') {
    state_ = State::Csi;
    sequence_ += '[';
    return;
  }
  if (byte == 'O') {
    state_ = State::Ss3;
    sequence_ += 'O';
    return;
  }
  state_ = State::Ground;
  if (byte == 0x1B) {  // ESC ESC: the first is the ESC key, the second begins anew
    Push({27, scan::Escape});
    Ground(byte);
    return;
  }
  // Most terminals send Alt with a key as ESC and the key.
  if (byte == 13) return Push({0, scan::Enter});
  if (byte == 8 || byte == 0x7F) return Push({0, scan::Backspace});
  if (byte == 9) return Push({0, 165});
  uint8_t altScan = byte < 0x80 ? AltScanCode(byte) : 0;
  if (altScan != 0) return Push({0, altScan});
  Push({27, scan::Escape});
  Ground(byte);
}

void KeyDecoder::Csi(uint8_t byte) {
  if (byte < 0x20 || byte >= 0x7F) {  // not part of any sequence: the sequence was cut short
    Abandon();
    Ground(byte);
    return;
  }
  auto append = [&] {
    if (sequence_.size() < MaxSequence)
      sequence_ += static_cast<char>(byte);
    else
      overflowed_ = true;
  };
  if (state_ == State::LinuxFunction) {  // ESC [ [ and one letter
    append();
    Finish();
    return;
  }
  if (sequence_.size() == 2 && byte == '[') {
    state_ = State::LinuxFunction;
    append();
    return;
  }
  append();
  // rxvt ends its shifted keys with '$', an intermediate byte elsewhere.
  if (byte == '$' && IsDigits(sequence_.substr(2, sequence_.size() - 3))) {
    Finish();
    return;
  }
  if (byte >= 0x40) Finish();
}

void KeyDecoder::Ss3(uint8_t byte) {
  if (byte < 0x20 || byte >= 0x7F) {
    Abandon();
    Ground(byte);
    return;
  }
  if (sequence_.size() < MaxSequence)
    sequence_ += static_cast<char>(byte);
  else
    overflowed_ = true;
  if (byte >= 0x40) Finish();
}

void KeyDecoder::Utf8(uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    Abandon();
    Ground(byte);
    return;
  }
  utf8Bytes_[utf8Have_++] = byte;
  if (utf8Have_ < utf8Need_ + 1) return;
  state_ = State::Ground;
  char32_t cp = utf8Bytes_[0] & (0x3F >> utf8Need_);
  for (int i = 1; i < utf8Have_; ++i) cp = cp << 6 | (utf8Bytes_[i] & 0x3F);
  uint8_t c;
  if (cp >= 0xA0 && Cp437FromCodePoint(cp, c)) PushCharacter(c);
}

void KeyDecoder::Finish() {
  state_ = State::Ground;
  if (overflowed_) return;  // too long for any key: consumed, nothing more
  KeyPair key;
  if (Lookup(key) || (sequence_[1] == '[' ? DecodeCsi(key) : DecodeSs3(key))) Push(key);
}

void KeyDecoder::Abandon() {
  State was = state_;
  state_ = State::Ground;
  switch (was) {
    case State::Escape:
      Push({27, scan::Escape});
      break;
    case State::Csi:
    case State::Ss3:
      if (sequence_.size() == 2) Push({0, AltScanCode(static_cast<uint8_t>(sequence_[1]))});
      break;
    case State::Utf8:
      for (int i = 0; i < utf8Have_; ++i) PushCharacter(utf8Bytes_[i]);
      break;
    default:
      break;
  }
}

bool KeyDecoder::Lookup(KeyPair& key) const {
  for (const auto& entry : table_)
    if (entry.first == sequence_) {
      key = entry.second;
      return true;
    }
  return false;
}

bool KeyDecoder::DecodeCsi(KeyPair& key) const {
  std::string body = sequence_.substr(2, sequence_.size() - 3);
  char final = sequence_.back();
  if (!body.empty() && body[0] == '[') {  // the Linux console's F1 to F5
    if (body.size() != 1 || final < 'A' || final > 'E') return false;
    key = FunctionKey(final - 'A' + 1, 0);
    return true;
  }
  std::vector<int> p;
  if (!Parameters(body, p)) return false;
  unsigned mods = p.size() > 1 ? Modifiers(p[1]) : 0;
  if (CursorKey(final, mods, 0, key)) return true;  // rxvt's shifted arrows end in a to d
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      if (body.empty()) return false;  // xterm always sends 1;m here
      key = FunctionKey(final - 'P' + 1, mods);
      return true;
    case 'Z': key = {0, scan::Tab}; return true;  // Shift-Tab
    case 'u': return CodedKey(p[0], mods, key);
    case '~':
    case '^':
    case '$':
    case '@':
      break;
    default:
      return false;
  }
  if (final == '~' && p[0] == 27 && p.size() >= 3) return CodedKey(p[2], mods, key);
  if (final == '^') mods |= ModCtrl;
  if (final == '$') mods |= ModShift;
  if (final == '@') mods |= ModCtrl | ModShift;
  const int n = p[0];
  switch (n) {
    case 1:
    case 7: key = NavigationKey(Named::Home, mods); return true;
    case 2: key = NavigationKey(Named::Insert, mods); return true;
    case 3: key = NavigationKey(Named::Delete, mods); return true;
    case 4:
    case 8: key = NavigationKey(Named::End, mods); return true;
    case 5: key = NavigationKey(Named::PageUp, mods); return true;
    case 6: key = NavigationKey(Named::PageDown, mods); return true;
    default: break;
  }
  int function = 0;
  bool vt220Shifted = false;
  if (n >= 11 && n <= 15) function = n - 10;
  else if (n >= 17 && n <= 21) function = n - 11;
  else if (n == 23 || n == 24) {
    if (layout_ == KeyLayout::Xterm) function = n - 12;
    else { function = n - 22; vt220Shifted = true; }
  } else if (n == 25 || n == 26) { function = n - 22; vt220Shifted = true; }
  else if (n == 28 || n == 29) { function = n - 23; vt220Shifted = true; }
  else if (n >= 31 && n <= 34) { function = n - 24; vt220Shifted = true; }
  if (function == 0) return false;
  if (vt220Shifted) mods |= ModShift;
  key = FunctionKey(function, mods);
  return true;
}

bool KeyDecoder::DecodeSs3(KeyPair& key) const {
  std::string body = sequence_.substr(2, sequence_.size() - 3);
  char final = sequence_.back();
  if (!body.empty() && !IsDigits(body)) return false;
  std::vector<int> p;
  Parameters(body, p);
  unsigned mods = Modifiers(p[0]);
  if (CursorKey(final, mods, ModCtrl, key)) return true;  // rxvt's Ctrl arrows end in a to d
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S': key = FunctionKey(final - 'P' + 1, mods); return true;
    case 'M': key = {13, scan::Enter}; return true;  // the keypad's Enter
    default: break;
  }
  // The keypad in application mode: * + , - . / and the digits, = on some.
  static const char Keypad[] = "*+,-./0123456789";
  if (final >= 'j' && final <= 'y') {
    key = CharacterKey(static_cast<uint8_t>(Keypad[final - 'j']));
    return true;
  }
  if (final == 'X') {
    key = CharacterKey('=');
    return true;
  }
  return false;
}

}  // namespace platform::host
