/*
 * Holds the two host records in memory and turns number text from them, such as "$2E8", into
 * 32-bit values, with NumberOf giving 0 where the parse fails.
 */
#include "door/host_records.h"

HostConfigRecord HostConfig;
DoorInfoRecord DoorInfo;

bool ParseNumberText(const ShortString& text, int32_t& value) {
  int i = 0;
  const int n = text.Length();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == n) return false;
  // Decimal must fit a signed 32-bit value; hexadecimal any 32-bit pattern.
  uint64_t magnitude = 0;
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < n; ++i) {
    uint8_t c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Tested after each digit, so magnitude stays below 2^36 and a long text cannot wrap the 64
    // bits.
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps: 5 becomes FFFFFFFBh, which reads as -5.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

int32_t NumberOf(const ShortString& text) {
  int32_t value = 0;
  return ParseNumberText(text, value) ? value : 0;
}
