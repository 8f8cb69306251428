#pragma once
// Turns the bytes a terminal sends for its keys into the PC's keys: the
// (character, scan code) pairs of the BIOS keyboard buffer. Fed one byte at a
// time and told the time, it never touches a file descriptor, so the host can
// read only as many bytes as one key needs and leave the rest queued.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace platform::host {

// How a terminal numbers the keys above F10. Xterm and its followers send
// ESC[23~ and ESC[24~ for F11 and F12; the VT220 layout of the Linux console,
// rxvt and PuTTY sends them for Shift-F1 and Shift-F2 (Shift-F3 on is F13...).
enum class KeyLayout { Xterm, Vt220Shift };

class KeyDecoder {
 public:
  // A lone ESC is the ESC key once nothing has followed it for this long.
  static constexpr uint64_t LoneEscapeMs = 50;
  // A sequence begun but not finished in this long is dropped.
  static constexpr uint64_t SequenceMs = 250;
  // Longest sequence kept; a longer one is still consumed whole.
  static constexpr size_t MaxSequence = 32;
  // Decoded keys not yet taken (the BIOS buffer holds 15).
  static constexpr size_t MaxKeys = 16;

  explicit KeyDecoder(KeyLayout layout = KeyLayout::Xterm) : layout_(layout) {}

  // The terminal's own strings for its keys (from its terminfo entry); they
  // are looked up before the built-in forms. Only strings starting with ESC.
  void AddSequence(const std::string& sequence, KeyPair key);

  void Feed(uint8_t byte, uint64_t nowMs);
  // Resolves a sequence whose time ran out: a lone ESC becomes the ESC key.
  void Expire(uint64_t nowMs);
  // The input ended: whatever was begun is resolved now.
  void Flush();

  // A sequence is begun and waits for more bytes or for its deadline.
  bool Pending() const { return state_ != State::Ground; }
  uint64_t DeadlineMs() const;

  bool HasKey() const { return !keys_.empty(); }
  const KeyPair& FrontKey() const { return keys_.front(); }
  bool TakeKey(KeyPair& key);

 private:
  enum class State { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };

  void Ground(uint8_t byte);
  void Escape(uint8_t byte);
  void Csi(uint8_t byte);
  void Ss3(uint8_t byte);
  void Utf8(uint8_t byte);
  void Push(KeyPair key);
  void PushCharacter(uint8_t byte);
  void Finish();   // a complete escape sequence is in sequence_
  void Abandon();  // drops a begun sequence, resolving what a timeout resolves
  bool Lookup(KeyPair& key) const;
  bool DecodeCsi(KeyPair& key) const;
  bool DecodeSs3(KeyPair& key) const;

  KeyLayout layout_;
  State state_ = State::Ground;
  std::string sequence_;  // the escape sequence so far, ESC first
  bool overflowed_ = false;
  uint8_t utf8Bytes_[4] = {};
  int utf8Have_ = 0, utf8Need_ = 0;
  uint64_t lastByteMs_ = 0;
  std::vector<std::pair<std::string, KeyPair>> table_;
  std::deque<KeyPair> keys_;
};

// Scan codes of the PC keys the door acts on, and their relatives.
namespace scan {
constexpr uint8_t Escape = 1, Backspace = 14, Tab = 15, Enter = 28;
constexpr uint8_t F1 = 59, ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104;
constexpr uint8_t F11 = 133, F12 = 134, ShiftF11 = 135, CtrlF11 = 137, AltF11 = 139;
constexpr uint8_t Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PageDown = 81, Insert = 82, Delete = 83;
}  // namespace scan

// The scan code of Alt with the key that types this character (a letter, a
// digit, - or =, and a few signs); 0 for none.
uint8_t AltScanCode(uint8_t character);

}  // namespace platform::host
