#pragma once
// The two host node files the BBS leaves for the door: CONFIG.n (its first
// 10000 bytes) and SXDOOR.n (1453 bytes). Both live in memory as the bytes of
// the file, addressed at the offsets below; the accessors only decode.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/short_string.h"

template <size_t Size>
struct HostRecord {
  static constexpr size_t RecordSize = Size;
  uint8_t bytes[Size];

  uint8_t Byte(size_t at) const { return bytes[at]; }
  void SetByte(size_t at, uint8_t value) { bytes[at] = value; }

  // Flag: 0 off, any other value on; the door stores 0 or 1.
  bool Flag(size_t at) const { return bytes[at] != 0; }
  void SetFlag(size_t at, bool on) { bytes[at] = on ? 1 : 0; }
  void ToggleFlag(size_t at) { bytes[at] = bytes[at] == 0 ? 1 : 0; }

  int32_t Int32(size_t at) const {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                                static_cast<uint32_t>(bytes[at + 2]) << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
  }
  void SetInt32(size_t at, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // 64-bit IEEE real, little-endian.
  double Real(size_t at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  void SetReal(size_t at, double value) {
    uint64_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // String: a length byte and the characters. Every string field lies at
  // least 256 bytes before the end of its record.
  ShortString String(size_t at) const { return ShortString(bytes + at + 1, bytes[at]); }
  // Stores the text cut to the capacity; the bytes past it are left alone.
  void SetString(size_t at, const ShortString& text, int capacity) {
    int n = text.Length() < capacity ? text.Length() : capacity;
    bytes[at] = static_cast<uint8_t>(n);
    std::memcpy(bytes + at + 1, text.Chars(), static_cast<size_t>(n));
  }
};

using HostConfigRecord = HostRecord<10000>;
using DoorInfoRecord = HostRecord<1453>;

// Offsets of the CONFIG.n fields the door uses.
namespace HostConfigField {
constexpr size_t doorDirectory = 174;        // string
constexpr size_t captureDirectory = 723;     // string
constexpr size_t irqOverride = 845;          // byte, 0 keeps the default
constexpr size_t vectorOverride = 846;       // string 3, number text
constexpr size_t baseAddressOverride = 850;  // string 6, number text
constexpr size_t comPortNumber = 857;        // byte, 1 for COM1
constexpr size_t statusForeground = 1546;
constexpr size_t statusBackground = 1547;
constexpr size_t statusAlertForeground = 1548;
constexpr size_t localAnsiNoColour = 1553;   // flag
constexpr size_t sysopMacros = 2313;         // 20 strings of capacity 65
constexpr size_t sysopMacroStride = 66;
constexpr int sysopMacroCount = 20;
constexpr int sysopMacroCapacity = 65;
}  // namespace HostConfigField

// Offset of macro 1 to 20.
constexpr size_t SysopMacroOffset(int number) {
  return HostConfigField::sysopMacros + HostConfigField::sysopMacroStride * static_cast<size_t>(number - 1);
}

// Offsets of the SXDOOR.n fields the door uses.
namespace DoorInfoField {
constexpr size_t userName = 0;             // string 30
constexpr size_t userInfo = 31;            // string
constexpr size_t conferenceAccess = 202;   // string 11
constexpr size_t securityLevel = 214;      // byte
constexpr size_t uploadCount = 227;        // int32
constexpr size_t downloadCount = 231;      // int32
constexpr size_t uploadAmount = 235;       // real
constexpr size_t downloadAmount = 243;     // real
constexpr size_t secondsLeft = 368;        // int32
constexpr size_t chatStarted = 737;        // flag
constexpr size_t carrierLost = 740;        // flag
constexpr size_t statusFlagS = 754;        // flag
constexpr size_t sysopAvailable = 755;     // flag
constexpr size_t statusLineOn = 756;       // flag
constexpr size_t captureOn = 757;          // flag
constexpr size_t statusFlagF = 758;        // flag
constexpr size_t pagePending = 760;        // flag
constexpr size_t hostGraphicsMode = 761;   // string 3
constexpr size_t localSession = 765;       // flag
constexpr size_t portBaud = 1114;          // int32
}  // namespace DoorInfoField

extern HostConfigRecord HostConfig;
extern DoorInfoRecord DoorInfo;

// The number-text rule: leading blanks skipped, an optional sign, then decimal
// digits or "$" and hexadecimal digits, nothing after; the value must fit in
// 32 bits. Answers false for an invalid text.
bool ParseNumberText(const ShortString& text, int32_t& value);
// "Number of" a text: its value, or 0 when it is invalid.
int32_t NumberOf(const ShortString& text);
