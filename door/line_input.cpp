/*
 * Builds a line key by key: ReadLine hands each polled key to EditLine, which returns the new text
 * and echoes the change, until Enter or an interrupted poll ends it.
 */
#include "door/line_input.h"

#include <cstdint>

#include "door/key_poll.h"
#include "door/output.h"

namespace {
constexpr uint8_t Backspace = 8;
constexpr uint8_t CtrlX = 24;
constexpr uint8_t Enter = 13;
}  // namespace

ShortString ReadLine(uint8_t maxLength) {
  ShortString line;
  for (;;) {
    uint8_t key = PollKey();
    if (key == Enter) {
      WriteRawLine("");
      return line;
    }
    // The 0 of an idle poll matches no branch in EditLine and leaves the line as it was.
    line = EditLine(line, key, maxLength);
    // Set only by the poll just made: a chat has run, or a macro went out.
    if (InputInterrupted) return line;
  }
}

ShortString EditLine(const ShortString& line, uint8_t key, uint8_t maxLength) {
  ShortString edited = line;
  if (key == Backspace) {
    if (!edited.Empty()) {
      edited.SetLength(edited.Length() - 1);
      WriteRaw(EraseStep);
    }
  } else if (key >= 32) {
    if (edited.Length() < maxLength) {
      edited += static_cast<char>(key);
      ShortString echo;
      echo += static_cast<char>(key);
      WriteRaw(echo);
    }
  } else if (key == CtrlX) {
    // Taken before Clear, which would leave no length to erase by.
    uint8_t erased = static_cast<uint8_t>(edited.Length());
    edited.Clear();
    EraseChars(erased);
  }
  return edited;
}
